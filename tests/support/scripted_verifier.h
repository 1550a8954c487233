#pragma once

#include "core/error.h"
#include "platform/verification.h"

#include <QList>
#include <QMetaType>
#include <QPromise>
#include <exception>
#include <memory>

// A failure that is not a PlatformError, of its own type, so that a test can tell it arrived
// as it was thrown and was not turned into a plain Error on the way.
class ScriptedFailure : public Error
{
public:
    using Error::Error;
    void raise() const override { throw *this; }
    ScriptedFailure *clone() const override { return new ScriptedFailure(*this); }
};

// A Verifier that answers as the test scripts it and notes every call: the one stand-in for
// biometric hardware, which a test machine does not have.
class ScriptedVerifier final : public Verifier
{
public:
    enum class Answer
    {
        Yes,
        No,
        Nothing,         // completes without an answer
        PlatformFailure, // fails with PlatformError(ScriptedError, "<operation> refused")
        OtherFailure,    // fails with ScriptedFailure("<operation> broke")
        Pending,         // stays open until the test calls complete()
    };

    struct Call
    {
        QString operation; // "canCheckBiometrics", "isDeviceSupported" or "authenticate"
        QString reason;
        VerificationOptions options;
    };

    Answer canCheck = Answer::No;
    Answer supported = Answer::No;
    Answer verified = Answer::No;

    const QList<Call> &calls() const { return m_calls; }

    void clearOperations() { m_calls.clear(); }
    QStringList operations() const
    {
        QStringList names;
        for (const Call &call : m_calls)
            names << call.operation;
        return names;
    }

    QFuture<bool> canCheckBiometrics() override
    {
        return answer({QStringLiteral("canCheckBiometrics"), {}, {}}, canCheck);
    }
    QFuture<bool> isDeviceSupported() override
    {
        return answer({QStringLiteral("isDeviceSupported"), {}, {}}, supported);
    }
    QFuture<bool> authenticate(const QString &reason, const VerificationOptions &options) override
    {
        return answer({QStringLiteral("authenticate"), reason, options}, verified);
    }

    // Completes the oldest call still pending.
    void complete(Answer answer)
    {
        Q_ASSERT(!m_pending.isEmpty() && answer != Answer::Pending);
        auto [operation, promise] = m_pending.takeFirst();
        settle(*promise, operation, answer);
    }
    qsizetype pendingCount() const { return m_pending.size(); }

private:
    QFuture<bool> answer(const Call &call, Answer answer)
    {
        m_calls.append(call);
        auto promise = std::make_shared<QPromise<bool>>();
        promise->start();
        if (answer == Answer::Pending)
            m_pending.append({call.operation, promise});
        else
            settle(*promise, call.operation, answer);
        return promise->future();
    }

    static void settle(QPromise<bool> &promise, const QString &operation, Answer answer)
    {
        switch (answer) {
        case Answer::Yes:
        case Answer::No:
            promise.addResult(answer == Answer::Yes);
            break;
        case Answer::PlatformFailure:
            promise.setException(std::make_exception_ptr(PlatformError(
                QStringLiteral("ScriptedError"), operation + QStringLiteral(" refused"))));
            break;
        case Answer::OtherFailure:
            promise.setException(
                std::make_exception_ptr(ScriptedFailure(operation + QStringLiteral(" broke"))));
            break;
        case Answer::Nothing:
        case Answer::Pending:
            break;
        }
        promise.finish();
    }

    struct Open
    {
        QString operation;
        std::shared_ptr<QPromise<bool>> promise;
    };
    QList<Call> m_calls;
    QList<Open> m_pending;
};

Q_DECLARE_METATYPE(ScriptedVerifier::Answer)
