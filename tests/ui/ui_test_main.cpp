#include <gtest/gtest.h>

#include <QApplication>

// The windows need one application object for the whole run; it is made before any test.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));  // as the program does
    return RUN_ALL_TESTS();
}
