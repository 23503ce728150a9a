// The receive thread hands its bytes to the main thread's event loop: the tests run on
// that thread, under an application object, and pump its events while they wait.
#include <gtest/gtest.h>
#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
