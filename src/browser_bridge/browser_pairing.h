#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

// The question put to the person when a browser asks to be connected: the name it gave and the
// code both ends show, and the answer. One question at a time.
class BrowserPairing : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Given by BrowserIntegration")
    Q_PROPERTY(bool pending READ pending NOTIFY changed)
    Q_PROPERTY(QString browserName READ browserName NOTIFY changed)
    Q_PROPERTY(QString code READ code NOTIFY changed)

public:
    using QObject::QObject;

    bool pending() const { return bool(m_answer); }
    QString browserName() const { return m_browserName; }
    QString code() const { return m_code; }

    // Puts the question; `answer` is called once, with the person's answer or with false when
    // the question is withdrawn. False (and nothing asked) while another question is open.
    bool ask(const QString &browserName, const QString &code, std::function<void(bool)> answer);
    // Takes the question back, as a no (the browser went, the vault locked).
    void withdraw();

    Q_INVOKABLE void allow() { settle(true); }
    Q_INVOKABLE void deny() { settle(false); }

signals:
    void changed();

private:
    void settle(bool allowed);

    QString m_browserName;
    QString m_code;
    std::function<void(bool)> m_answer;
};
