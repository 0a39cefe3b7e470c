#include "accounts/IdentityClient.h"
#include "accounts/Login.h"
#include "app/ScreenStack.h"
#include "app/Settings.h"

#include <QApplication>
#include <QIcon>
#include <QStackedWidget>

// The start-up order matters: the logo resource and the identity client exist before
// the application object and serve every screen of the run.
int main(int argc, char* argv[]) {
    Q_INIT_RESOURCE(logo);
    vardeen::Settings::setCurrent(vardeen::Settings::fromEnvironment());
    vardeen::createFirebaseAuth(vardeen::Settings::current());

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vardeen v1.0.5"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/img/logo_icon.png")));

    vardeen::ScreenStack::start(new vardeen::Login);
    QStackedWidget* stack = vardeen::ScreenStack::widget();
    stack->show();
    stack->raise();
    return QApplication::exec();
}
