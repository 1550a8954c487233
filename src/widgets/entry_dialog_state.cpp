#include "entry_dialog_state.h"
