// ostrel-browser-host: started by the browser for the extension, it passes messages between the
// two over the browser's native messaging (standard input and output) and the app's local
// socket.

#include "browser_host/host_relay.h"
#include "browser_host/standard_streams.h"
#include "browser_protocol/browser_identity.h"
#include "browser_protocol/browser_message.h"
#include "browser_protocol/browser_socket.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    StandardStreams::takeOver();
    QCoreApplication app(argc, argv);

    if (!BrowserIdentity::isAllowedCaller(QCoreApplication::arguments())) {
        StandardStreams::writeToBrowser(
            NativeFrame::encode(BrowserMessage::failure(BrowserError::OriginRefused).encode()));
        return 1;
    }

    HostRelay relay(browserSocketName(), &StandardStreams::writeToBrowser);
    QObject::connect(&relay, &HostRelay::finished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);

    StandardInputReader input;
    QObject::connect(&input, &StandardInputReader::received, &relay, &HostRelay::takeInput);
    QObject::connect(&input, &StandardInputReader::ended, &relay, &HostRelay::endInput);
    input.start();

    const int code = QCoreApplication::exec();
    // The reading thread may be blocked in a read the browser will never answer: it ends with
    // the process.
    input.terminate();
    input.wait(1000);
    return code;
}
