#include "accounts/IdentityClient.h"
#include "app/EmbeddedService.h"
#include "app/ScreenStack.h"
#include "app/StackNavigator.h"
#include "core/Settings.h"
#include "core/Version.h"
#include "dialogs/MessageBox.h"
#include "service/DecoderPixelLimit.h"
#include "service/DurableFile.h"
#include "service/ServiceSupervisor.h"
#include "workspace/ImageIntake.h"

#include <QApplication>
#include <QIcon>
#include <QStackedWidget>

#include <cstdio>

// The start-up order matters: OpenCV's pixel limit is set before anything else runs, as
// setting it means running the program again; the logo resource and the identity client
// exist before any screen and serve every screen of the run. The identity client is made
// once the local service, when the client starts one, has its address.
int main(int argc, char* argv[]) {
    vardeen::boundDecoderPixels("vardeen", argv, vardeen::kMaxImagePixels);
    if (vardeen::printVersionIfAsked(argc, argv, "vardeen")) {
        return 0;
    }
    vardeen::ignoreFileSizeLimitSignal();
    Q_INIT_RESOURCE(logo);
    vardeen::Settings settings = vardeen::Settings::fromEnvironment();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vardeen v") +
                                     QString::fromLatin1(vardeen::versionNumber()));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/img/logo_icon.png")));

    QString why;
    const auto service = vardeen::EmbeddedService::startIfNeeded(
        settings, vardeen::EmbeddedService::installedOptions(), why);
    if (!why.isEmpty()) {
        std::fprintf(stderr, "%s\n", why.toLocal8Bit().constData());
        vardeen::MessageBox::warning(
            nullptr, QStringLiteral("Local service"),
            QStringLiteral("The local analysis service could not be started, so signing in "
                           "will fail: %1.")
                .arg(why));
    }
    vardeen::Settings::setCurrent(settings);
    // Requests to the service started here start it again should it stop during the run.
    vardeen::setServiceSupervisor(service.get());
    vardeen::createFirebaseAuth(vardeen::Settings::current());

    vardeen::StackNavigator::instance().start();
    QStackedWidget* stack = vardeen::ScreenStack::widget();
    stack->show();
    stack->raise();
    return QApplication::exec();
}
