#include "app/command_line.h"

#include "app/app_identity.h"

#include <QCommandLineParser>
#include <QCoreApplication>

int answerInformationOptions(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(AppIdentity::summary));
    // "-platform" is one of Qt's options, not -p -l -a ...; an unknown option is Qt's to judge.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.parse(arguments);
    if (!parser.isSet(help) && !parser.isSet(version))
        return -1;

    // showHelp() and showVersion() print (or show a message box), then end the process.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(AppIdentity::name));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(AppIdentity::version));
    if (parser.isSet(help))
        parser.showHelp(0);
    parser.showVersion();
}
