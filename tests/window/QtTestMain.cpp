// Widgets need the application object on the test's thread (the GUI thread).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    // Real widgets, drawn nowhere; also when tests are listed without the
    // environment ctest gives them.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
