#pragma once

#include "services/auth_service.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The login and registration screen's mutable fields and its submit action. The screen is a
// view over it; the state goes with the screen, so a continuation that ends after the screen
// left does nothing.
class LoginScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool isLogin READ isLogin NOTIFY isLoginChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isObscured READ isObscured NOTIFY isObscuredChanged)
    // The texts of the "Email", "Password" and "Confirm Password" fields.
    Q_PROPERTY(QString emailController READ emailController WRITE setEmailController NOTIFY
                   emailControllerChanged)
    Q_PROPERTY(QString passwordController READ passwordController WRITE setPasswordController NOTIFY
                   passwordControllerChanged)
    Q_PROPERTY(QString confirmController READ confirmController WRITE setConfirmController NOTIFY
                   confirmControllerChanged)

public:
    static inline const QString FillInAllFields = QStringLiteral("Please fill in all fields");
    static inline const QString PasswordsDoNotMatch = QStringLiteral("Passwords do not match!");

    // Over a new AuthService of the default application instance.
    explicit LoginScreenState(QObject *parent = nullptr);
    explicit LoginScreenState(AuthService authService, QObject *parent = nullptr);

    bool isLogin() const { return m_isLogin; }
    bool isLoading() const { return m_isLoading; }
    bool isObscured() const { return m_isObscured; }
    QString emailController() const { return m_emailController; }
    QString passwordController() const { return m_passwordController; }
    QString confirmController() const { return m_confirmController; }

    void setEmailController(const QString &text);
    void setPasswordController(const QString &text);
    void setConfirmController(const QString &text);

    // Checks the trimmed texts, then signs in or registers with them. Failures, its own
    // validation messages included, arrive as showError.
    Q_INVOKABLE void submit();
    // Sign-in <-> registration; empties the confirmation and keeps the rest.
    Q_INVOKABLE void toggleMode();
    Q_INVOKABLE void toggleObscured();

signals:
    void isLoginChanged();
    void isLoadingChanged();
    void isObscuredChanged();
    void emailControllerChanged();
    void passwordControllerChanged();
    void confirmControllerChanged();
    // The screen shows `message` in its error snackbar.
    void showError(const QString &message);

private:
    void setLoading(bool loading);

    bool m_isLogin = true;
    bool m_isLoading = false;
    bool m_isObscured = true;
    QString m_emailController;
    QString m_passwordController;
    QString m_confirmController;
    AuthService m_authService;
};
