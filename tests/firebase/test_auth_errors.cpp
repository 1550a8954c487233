// How service answers the emulator never gives become "[auth/CODE] MESSAGE" texts.

#include "firebase/auth_errors.h"

#include <QTest>

class TestAuthErrors : public QObject
{
    Q_OBJECT

private slots:
    void answersBecomeTexts_data();
    void answersBecomeTexts();
    void refusalsThatEndTheSession_data();
    void refusalsThatEndTheSession();
    void secretsAreMasked();
};

// The code is whatever stands before " : " in the message, in lower case with hyphens for
// underscores, so FOO_BAR gives foo-bar. The detail behind it is made a sentence: "the thing
// broke" comes out as "The thing broke."
void TestAuthErrors::answersBecomeTexts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");

    QTest::newRow("unknown code with detail")
        << 400 << QByteArray(R"({"error":{"code":400,"message":"FOO_BAR : the thing broke"}})")
        << "[auth/foo-bar] The thing broke.";
    QTest::newRow("unknown code alone")
        << 400 << QByteArray(R"({"error":{"code":400,"message":"SOME_NEW_CODE"}})")
        << "[auth/some-new-code] The authentication service refused the request.";
    // A known code drops the service's detail (the "x") for its own sentence, and may be renamed
    // too: TOO_MANY_ATTEMPTS_TRY_LATER becomes too-many-requests.
    QTest::newRow("known code keeps its sentence")
        << 400 << QByteArray(R"({"error":{"message":"TOO_MANY_ATTEMPTS_TRY_LATER : x"}})")
        << "[auth/too-many-requests] Too many attempts from this device. Try again later.";
    // Here "error" is a string, not an object, and the description "Bad Request" must not reach
    // the text.
    QTest::newRow("OAuth style")
        << 400 << QByteArray(R"({"error":"invalid_grant","error_description":"Bad Request"})")
        << "[auth/invalid-grant] The saved session was refused. Sign in again.";
    // The message is prose and the status a general one; only the reason inside "details" spells
    // out API_KEY_INVALID.
    QTest::newRow("API key refused")
        << 400
        << QByteArray(R"({"error":{"code":400,"message":"API key not valid. Please pass a )"
                      R"(valid API key.","status":"INVALID_ARGUMENT","details":[{"reason":)"
                      R"("API_KEY_INVALID"}]}})")
        << "[auth/invalid-api-key] The API key of this build is not valid for the project.";
    QTest::newRow("free text")
        << 500 << QByteArray(R"({"error":{"code":500,"message":"Internal error occurred."}})")
        << "[auth/internal-error] Internal error occurred.";
    // Without JSON the HTTP status is the one fact left, so the text carries it.
    QTest::newRow("not JSON")
        << 503 << QByteArray("<html>Service Unavailable</html>")
        << "[auth/internal-error] The authentication service failed (HTTP 503). Try again "
           "later.";
}

void TestAuthErrors::answersBecomeTexts()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QCOMPARE(AuthFailure::fromResponse(status, body).text(), text);
}

void TestAuthErrors::refusalsThatEndTheSession_data()
{
    QTest::addColumn<QString>("serviceCode");
    QTest::addColumn<bool>("ends");
    for (const char *code : {"TOKEN_EXPIRED", "USER_DISABLED", "USER_NOT_FOUND",
                             "INVALID_REFRESH_TOKEN", "INVALID_GRANT", "MISSING_REFRESH_TOKEN"})
        QTest::newRow(code) << QString::fromLatin1(code) << true;
    // A code nobody knows counts as passing, like the two limits: the session is kept.
    for (const char *code : {"TOO_MANY_ATTEMPTS_TRY_LATER", "QUOTA_EXCEEDED", "SOMETHING_NEW"})
        QTest::newRow(code) << QString::fromLatin1(code) << false;
}

void TestAuthErrors::refusalsThatEndTheSession()
{
    QFETCH(QString, serviceCode);
    QFETCH(bool, ends);
    QCOMPARE(AuthFailure::fromServiceCode(serviceCode).endsSession(), ends);
    // Does not depend on the row: a request that got no answer says nothing about the account.
    QCOMPARE(AuthFailure::noAnswer(true).endsSession(), false);
}

void TestAuthErrors::secretsAreMasked()
{
    // ODD_ECHO has to be an unknown code. A known one would replace the detail with its own
    // sentence, and the secret would be gone without any masking.
    const QByteArray body(R"({"error":{"message":"ODD_ECHO : rejected hunter2-secret!"}})");
    const QString text =
        AuthFailure::fromResponse(400, body).withoutSecrets({"hunter2-secret"}).text();
    QVERIFY2(!text.contains(u"hunter2"), qPrintable(text));
    QVERIFY(text.startsWith(u"[auth/odd-echo] "));
}

QTEST_GUILESS_MAIN(TestAuthErrors)
#include "test_auth_errors.moc"
