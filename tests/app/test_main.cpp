// Shared main of the application-layer tests: a GUI application object (screens and the web
// view need one) on the display the test runner provides, or offscreen when there is none.
#include <QApplication>
#include <gtest/gtest.h>

#include "host/src/asset_scheme.h"

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    norvak::host::registerAppScheme();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("norvak-tests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
