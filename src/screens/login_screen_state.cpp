/*
 * Holds the login form's state and sends it to the AuthService. The setters signal only real
 * changes, so bound fields do not echo back and forth. submit() checks the trimmed texts,
 * m_isLogin picks sign-in or registration, and the answer arrives later: a failure as showError, a
 * success only as the end of loading.
 */
#include "screens/login_screen_state.h"

#include "core/future.h"

LoginScreenState::LoginScreenState(QObject *parent) : LoginScreenState(AuthService(), parent) {}

LoginScreenState::LoginScreenState(AuthService authService, QObject *parent)
    : QObject(parent), m_authService(std::move(authService))
{
}

void LoginScreenState::setEmailController(const QString &text)
{
    if (text == m_emailController)
        return;
    m_emailController = text;
    emit emailControllerChanged();
}

void LoginScreenState::setPasswordController(const QString &text)
{
    if (text == m_passwordController)
        return;
    m_passwordController = text;
    emit passwordControllerChanged();
}

void LoginScreenState::setConfirmController(const QString &text)
{
    if (text == m_confirmController)
        return;
    m_confirmController = text;
    emit confirmControllerChanged();
}

void LoginScreenState::submit()
{
    const QString email = m_emailController.trimmed();
    // Trimmed in both modes, so that outer spaces make no difference between registering and
    // signing in; spaces alone count as empty.
    const QString password = m_passwordController.trimmed();
    const QString confirm = m_confirmController.trimmed();

    if (email.isEmpty() || password.isEmpty()) {
        emit showError(FillInAllFields);
        return;
    }
    // The confirmation plays no part in sign-in.
    if (!m_isLogin && password != confirm) {
        emit showError(PasswordsDoNotMatch);
        return;
    }

    // Set before the request starts; either outcome below clears it.
    setLoading(true);
    const QFuture<void> request =
        m_isLogin ? m_authService.signIn(email, password) : m_authService.signUp(email, password);
    // `this` as the context: once the screen and its state are gone, nothing below runs.
    Async::observe(
        request, this, [this] { setLoading(false); },
        [this](const Error &error) {
            emit showError(error.message());
            setLoading(false);
        });
}

void LoginScreenState::toggleMode()
{
    m_isLogin = !m_isLogin;
    // Through the setter, so that the bound field empties too.
    setConfirmController(QString());
    emit isLoginChanged();
}

void LoginScreenState::toggleObscured()
{
    m_isObscured = !m_isObscured;
    emit isObscuredChanged();
}

void LoginScreenState::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}
