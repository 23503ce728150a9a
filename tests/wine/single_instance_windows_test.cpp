// One window per user on Windows, run under Wine: the named pipe where a later start
// meets the running window, with real pipes between the starts (here objects of one
// process, each with its own handles, as two processes have theirs).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "ui/Umain/single_instance.h"

namespace corvexia {
namespace {

using namespace std::chrono_literals;

// A settings file of this test run's own, so that runs side by side do not meet.
QString testKey(const char* name) {
    return QString("C:\\corvexia-tests\\%1-%2\\corvexia.INI").arg(::GetCurrentProcessId()).arg(name);
}

// The owner's event loop, until done or the limit.
bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void mustNotBeCalled(const InstanceRequest& request) {
    ADD_FAILURE() << "a later start's listener took " << request.flashFile.toStdString();
}

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// A peer that speaks no request: its own end of the window's pipe.
OwnedHandle openPipe(const QString& point, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    const std::wstring name = point.toStdWString();
    for (int attempt = 0; attempt < 50; ++attempt) {
        const HANDLE pipe = ::CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) return OwnedHandle(pipe);
        if (::GetLastError() != ERROR_PIPE_BUSY) break;
        ::WaitNamedPipeW(name.c_str(), 200);
    }
    return OwnedHandle(INVALID_HANDLE_VALUE);
}

TEST(SingleInstanceWindowsTest, TheMeetingPointIsAPipeOfThisUserAndTheSettingsFileInAnyCase) {
    const QString point = SingleInstance::MeetingPoint("C:\\Program Files\\Corvexia\\corvexia.INI");
    EXPECT_TRUE(point.startsWith("\\\\.\\pipe\\corvexia-")) << point.toStdString();
    EXPECT_TRUE(point.contains("-S-1-5-")) << point.toStdString();
    EXPECT_EQ(point, SingleInstance::MeetingPoint("c:\\program files\\corvexia\\CORVEXIA.ini"));
    EXPECT_NE(point, SingleInstance::MeetingPoint("D:\\Corvexia\\corvexia.INI"));
}

// The first start listens; a later one's request reaches the first one's handler on the
// first one's thread, in its event loop, and the later start is told it was taken.
TEST(SingleInstanceWindowsTest, ALaterStartHandsItsRequestToTheRunningOne) {
    const QString key = testKey("handover");
    std::vector<InstanceRequest> taken;
    std::thread::id takenOn;
    SingleInstance window(key);
    ASSERT_FALSE(window.HandOverOrListen({"C:\\first.hex", ""}, [&](const InstanceRequest& request) {
        taken.push_back(request);
        takenOn = std::this_thread::get_id();
    }));

    const InstanceRequest request{QString::fromUtf8("C:\\Users\\Opérateur\\ファーム\\main.ihex"), "COM12"};
    SingleInstance later(key);
    EXPECT_TRUE(later.HandOverOrListen(request, mustNotBeCalled));
    ASSERT_TRUE(processEventsUntil([&] { return !taken.empty(); }));
    EXPECT_EQ(taken, std::vector<InstanceRequest>{request});
    EXPECT_EQ(takenOn, std::this_thread::get_id());

    // And the next one after it.
    SingleInstance next(key);
    EXPECT_TRUE(next.HandOverOrListen({"C:\\next.hex", ""}, mustNotBeCalled));
    ASSERT_TRUE(processEventsUntil([&] { return taken.size() == 2; }));
    EXPECT_EQ(taken.back().flashFile, "C:\\next.hex");
}

// No one but this user may open the pipe: its access list holds one entry, for this user.
TEST(SingleInstanceWindowsTest, ThePipeLetsInThisUserAlone) {
    const QString key = testKey("access");
    SingleInstance window(key);
    ASSERT_FALSE(window.HandOverOrListen({}, mustNotBeCalled));
    const OwnedHandle pipe = openPipe(SingleInstance::MeetingPoint(key), READ_CONTROL);
    ASSERT_NE(pipe.get(), INVALID_HANDLE_VALUE) << ::GetLastError();
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    const std::unique_ptr<void, decltype(&::LocalFree)> ownedDescriptor(descriptor, &::LocalFree);
    ASSERT_NE(acl, nullptr) << "no access list: everyone may open it";
    ASSERT_EQ(acl->AceCount, 1);
    void* entry = nullptr;
    ASSERT_TRUE(::GetAce(acl, 0, &entry));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    wchar_t* sid = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid));
    const QString entrySid = QString::fromWCharArray(sid);
    ::LocalFree(sid);
    EXPECT_TRUE(SingleInstance::MeetingPoint(key).endsWith("-" + entrySid)) << entrySid.toStdString();
}

// Bytes that are no request are answered with nothing and taken as nothing; a peer that
// says nothing is let go after the answer's wait; the window serves the next start after
// either.
TEST(SingleInstanceWindowsTest, APeerThatSpeaksNoRequestGetsNothingAndHoldsNoOneUp) {
    const QString key = testKey("peers");
    std::vector<InstanceRequest> taken;
    SingleInstance window(key);
    ASSERT_FALSE(window.HandOverOrListen({}, [&](const InstanceRequest& request) { taken.push_back(request); }));
    const QString point = SingleInstance::MeetingPoint(key);
    {
        const OwnedHandle peer = openPipe(point);
        ASSERT_NE(peer.get(), INVALID_HANDLE_VALUE) << ::GetLastError();
        const char text[] = "GET / HTTP/1.0\r\n\r\n";
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(peer.get(), text, sizeof text - 1, &written, nullptr));
        char answer = 0;
        DWORD read = 0;
        EXPECT_FALSE(::ReadFile(peer.get(), &answer, 1, &read, nullptr)) << "answered " << answer;
        EXPECT_EQ(read, 0u);
    }
    {
        const OwnedHandle silent = openPipe(point);
        ASSERT_NE(silent.get(), INVALID_HANDLE_VALUE) << ::GetLastError();
        QElapsedTimer timer;
        timer.start();
        char answer = 0;
        DWORD read = 0;
        EXPECT_FALSE(::ReadFile(silent.get(), &answer, 1, &read, nullptr));
        EXPECT_LT(timer.elapsed(), SingleInstance::AnswerWaitMs + 2000);
    }
    SingleInstance later(key);
    EXPECT_TRUE(later.HandOverOrListen({"C:\\after.hex", ""}, mustNotBeCalled));
    ASSERT_TRUE(processEventsUntil([&] { return !taken.empty(); }));
    EXPECT_EQ(taken, (std::vector<InstanceRequest>{{"C:\\after.hex", ""}}));
}

// The window's end does not wait for a later start, whether none is connected or one is
// and says nothing; the pipe goes with it, and the next start is the window.
TEST(SingleInstanceWindowsTest, TheWindowsEndWaitsForNoOne) {
    const QString key = testKey("end");
    const QString point = SingleInstance::MeetingPoint(key);
    for (const bool peerConnected : {false, true}) {
        SCOPED_TRACE(peerConnected ? "a silent peer connected" : "no one connected");
        auto window = std::make_unique<SingleInstance>(key);
        ASSERT_FALSE(window->HandOverOrListen({}, mustNotBeCalled));
        OwnedHandle peer(INVALID_HANDLE_VALUE);
        if (peerConnected) {
            peer = openPipe(point);
            ASSERT_NE(peer.get(), INVALID_HANDLE_VALUE) << ::GetLastError();
            std::this_thread::sleep_for(100ms);
        }
        QElapsedTimer timer;
        timer.start();
        window.reset();
        EXPECT_LT(timer.elapsed(), 1000);
        peer.reset();
        EXPECT_EQ(openPipe(point).get(), INVALID_HANDLE_VALUE) << "the pipe outlived its window";
    }
    SingleInstance next(key);
    EXPECT_FALSE(next.HandOverOrListen({}, mustNotBeCalled));
    SingleInstance later(key);
    EXPECT_TRUE(later.HandOverOrListen({}, mustNotBeCalled));
}

// Several starts at once (a file manager opening several files with the program): one of
// them is the window, and every other one's request reaches it.
TEST(SingleInstanceWindowsTest, OfStartsAtOnceOneIsTheWindowAndTheOthersHandOver) {
    const QString key = testKey("together");
    constexpr int Starts = 6;
    std::vector<std::unique_ptr<SingleInstance>> starts;
    for (int i = 0; i < Starts; ++i) starts.push_back(std::make_unique<SingleInstance>(key));
    std::vector<InstanceRequest> taken;
    std::atomic<int> ready{0};
    std::vector<int> handedOver(Starts, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < Starts; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < Starts) std::this_thread::yield();
            handedOver[i] = starts[i]->HandOverOrListen(
                {QString("C:\\%1.hex").arg(i), ""}, [&](const InstanceRequest& request) { taken.push_back(request); });
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::count(handedOver.begin(), handedOver.end(), 0), 1) << "one window";
    EXPECT_EQ(std::count(handedOver.begin(), handedOver.end(), 1), Starts - 1);
    ASSERT_TRUE(processEventsUntil([&] { return static_cast<int>(taken.size()) == Starts - 1; }));
    for (int i = 0; i < Starts; ++i) {
        const bool reached = std::count(taken.begin(), taken.end(), InstanceRequest{QString("C:\\%1.hex").arg(i), ""});
        EXPECT_EQ(reached, handedOver[i] == 1) << i;
    }
}

}  // namespace
}  // namespace corvexia

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
