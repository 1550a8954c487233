#include "password_card_state.h"
