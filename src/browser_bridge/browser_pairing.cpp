/*
 * Keeps one question at a time, and the stored callback is what makes it pending: ask() sets it,
 * and settle() takes it out and calls it once.
 */
#include "browser_bridge/browser_pairing.h"

bool BrowserPairing::ask(const QString &browserName, const QString &code,
                         std::function<void(bool)> answer)
{
    if (pending())
        return false;
    m_browserName = browserName;
    m_code = code;
    m_answer = std::move(answer);
    emit changed();
    return true;
}

void BrowserPairing::withdraw()
{
    settle(false);
}

void BrowserPairing::settle(bool allowed)
{
    // Makes a late click or a second withdraw harmless.
    if (!pending())
        return;
    // Cleared first: the answer may ask the next question.
    const std::function<void(bool)> answer = std::exchange(m_answer, nullptr);
    m_browserName.clear();
    m_code.clear();
    emit changed();
    answer(allowed);
}
