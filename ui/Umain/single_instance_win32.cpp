// The meeting point is a named pipe of this machine with the user's security identifier
// (SID) in its name. Its access list lets in this user alone, clients from other machines
// are turned away, and each side makes sure all the same that the process at the other
// end runs as this user: another user may have made a pipe of that name first. The pipe's
// one instance is served by a thread of its own, so that the window's thread never waits
// on a later start.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QMetaObject>

#include "ui/Umain/single_instance.h"

namespace corvexia {

namespace {

constexpr DWORD ConnectWaitMs = 1000;
// All that one later start may take of the running window: its request in, the answer
// out, and its end of the pipe closed. The window serves one at a time.
constexpr DWORD ServeWaitMs = SingleInstance::AnswerWaitMs;
// Two starts at once both find no window, and only one of them makes the pipe (the first
// instance of a name is one process's alone): the other then hands over to it.
constexpr int DecisionRounds = 3;

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The user a process runs as (its token's SID), or nothing when that can't be told.
std::vector<unsigned char> processUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    const OwnedHandle ownedToken(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<unsigned char> information(size);
    if (!::GetTokenInformation(token, TokenUser, information.data(), size, &size)) return {};
    PSID sid = reinterpret_cast<const TOKEN_USER*>(information.data())->User.Sid;
    if (!::IsValidSid(sid)) return {};
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return {bytes, bytes + ::GetLengthSid(sid)};
}

const std::vector<unsigned char>& thisUser() {
    static const std::vector<unsigned char> user = processUser(::GetCurrentProcess());
    return user;
}

// Whether the process runs as this user; no when that can't be told (another user's
// process may not be opened at all).
bool processIsThisUser(ULONG processId) {
    const OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return false;
    const std::vector<unsigned char> user = processUser(process.get());
    return !user.empty() && user == thisUser();
}

QString sidText(const std::vector<unsigned char>& sid) {
    wchar_t* text = nullptr;
    if (sid.empty() || !::ConvertSidToStringSidW(const_cast<unsigned char*>(sid.data()), &text)) return {};
    const QString result = QString::fromWCharArray(text);
    ::LocalFree(text);
    return result;
}

enum class IoEnd { Done, Failed, TimedOut, Stopped };

struct IoResult {
    IoEnd end;
    DWORD bytes = 0;
    DWORD error = ERROR_SUCCESS;  // of a failed one
};

// One overlapped operation on pipe, begun by start(overlapped, bytes) as ReadFile begins
// one, and waited for at most waitMs and while stop (if any) is not set. One that does not
// end in time is cancelled, and over, before this returns: the OVERLAPPED is this
// function's.
template <class Start>
IoResult pipeIo(HANDLE pipe, HANDLE event, DWORD waitMs, HANDLE stop, Start start) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD bytes = 0;
    if (start(&overlapped, &bytes)) return {IoEnd::Done, bytes};
    if (const DWORD error = ::GetLastError(); error != ERROR_IO_PENDING) return {IoEnd::Failed, 0, error};
    const HANDLE events[2] = {event, stop};
    const DWORD woken = ::WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, waitMs);
    if (woken == WAIT_OBJECT_0)
        return ::GetOverlappedResult(pipe, &overlapped, &bytes, FALSE) ? IoResult{IoEnd::Done, bytes}
                                                                       : IoResult{IoEnd::Failed, 0, ::GetLastError()};
    ::CancelIoEx(pipe, &overlapped);
    ::GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);
    return {woken == WAIT_OBJECT_0 + 1 ? IoEnd::Stopped : IoEnd::TimedOut};
}

DWORD remainingMs(ULONGLONG deadline) {
    const ULONGLONG now = ::GetTickCount64();
    return now < deadline ? static_cast<DWORD>(deadline - now) : 0;
}

IoResult readSome(HANDLE pipe, HANDLE event, char* buffer, DWORD size, DWORD waitMs, HANDLE stop = nullptr) {
    return pipeIo(pipe, event, waitMs, stop, [&](OVERLAPPED* overlapped, DWORD* bytes) {
        return ::ReadFile(pipe, buffer, size, bytes, overlapped);
    });
}

// The whole of bytes, or false.
bool writeAll(HANDLE pipe, HANDLE event, const QByteArray& bytes, DWORD waitMs, HANDLE stop = nullptr) {
    const IoResult written = pipeIo(pipe, event, waitMs, stop, [&](OVERLAPPED* overlapped, DWORD* count) {
        return ::WriteFile(pipe, bytes.constData(), static_cast<DWORD>(bytes.size()), count, overlapped);
    });
    return written.end == IoEnd::Done && written.bytes == static_cast<DWORD>(bytes.size());
}

enum class Meeting { Taken, Refused, NoWindow };

// A later start's side: the request to the window that listens at point, if one does.
Meeting handOver(const QString& point, const InstanceRequest& request) {
    const std::wstring name = point.toStdWString();
    const ULONGLONG deadline = ::GetTickCount64() + ServeWaitMs + ConnectWaitMs;
    OwnedHandle pipe;
    for (;;) {
        // Identification only: a server is not let act as this user.
        const HANDLE opened =
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (opened != INVALID_HANDLE_VALUE) {
            pipe.reset(opened);
            break;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return Meeting::NoWindow;
        // A window busy with another start is waited for; a pipe that lets this start in
        // no further (another user's) leaves it a window of its own, as any other failure.
        if (error != ERROR_PIPE_BUSY || remainingMs(deadline) == 0) return Meeting::Refused;
        ::WaitNamedPipeW(name.c_str(), remainingMs(deadline));
    }
    // A pipe of another user's program under this user's name is told nothing.
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(pipe.get(), &server) || !processIsThisUser(server)) return Meeting::Refused;

    const OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event || !writeAll(pipe.get(), event.get(), instance_frame::framed(request), SingleInstance::AnswerWaitMs))
        return Meeting::Refused;
    char answer = 0;
    const IoResult read = readSome(pipe.get(), event.get(), &answer, 1, SingleInstance::AnswerWaitMs);
    return read.end == IoEnd::Done && read.bytes == 1 && answer == instance_frame::Taken ? Meeting::Taken
                                                                                         : Meeting::Refused;
}

}  // namespace

struct SingleInstance::Impl {
    QString point;
    // Set by the owner's thread in listen(), before the server thread starts; after that
    // the server thread alone uses them, and the owner's thread only sets stop (at its
    // end, then waiting for the server thread).
    OwnedHandle pipe;
    OwnedHandle ioEvent;
    OwnedHandle stop;
    SingleInstance* owner = nullptr;
    std::function<void(const InstanceRequest&)> onRequest;
    std::thread server;

    ~Impl();
    // Makes the pipe (false when it can't be made: another one has it) and serves it.
    bool listen(SingleInstance& listener, std::function<void(const InstanceRequest&)>& handler);
    void serve();
    void serveClient();
};

SingleInstance::Impl::~Impl() {
    if (!server.joinable()) return;
    ::SetEvent(stop.get());
    server.join();
}

bool SingleInstance::Impl::listen(SingleInstance& listener, std::function<void(const InstanceRequest&)>& handler) {
    ioEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    stop.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ioEvent || !stop) return false;
    // This user alone: the default access list would let everyone read.
    const std::wstring access = L"D:P(A;;GA;;;" + sidText(thisUser()).toStdWString() + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(access.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const HANDLE made = ::CreateNamedPipeW(
        point.toStdWString().c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0, &attributes);
    ::LocalFree(descriptor);
    if (made == INVALID_HANDLE_VALUE) return false;
    pipe.reset(made);
    owner = &listener;
    onRequest = std::move(handler);
    server = std::thread([this] { serve(); });
    return true;
}

void SingleInstance::Impl::serve() {
    for (;;) {
        const IoResult connected =
            pipeIo(pipe.get(), ioEvent.get(), INFINITE, stop.get(), [this](OVERLAPPED* overlapped, DWORD*) {
                // A start that came before the call is connected already.
                return ::ConnectNamedPipe(pipe.get(), overlapped) || ::GetLastError() == ERROR_PIPE_CONNECTED;
            });
        if (connected.end == IoEnd::Stopped) return;
        if (connected.end == IoEnd::Done) serveClient();
        ::DisconnectNamedPipe(pipe.get());
        // A start that came and went before it was served leaves the pipe as it was; a pipe
        // that can't be served is given up (the window goes on alone).
        if (connected.end == IoEnd::Failed && connected.error != ERROR_NO_DATA) return;
    }
}

void SingleInstance::Impl::serveClient() {
    ULONG client = 0;
    if (!::GetNamedPipeClientProcessId(pipe.get(), &client) || !processIsThisUser(client)) return;
    const ULONGLONG deadline = ::GetTickCount64() + ServeWaitMs;
    QByteArray received;
    std::optional<InstanceRequest> request;
    while (!request) {
        char chunk[4096];
        const IoResult read =
            readSome(pipe.get(), ioEvent.get(), chunk, sizeof chunk, remainingMs(deadline), stop.get());
        if (read.end != IoEnd::Done || read.bytes == 0) return;
        received.append(chunk, static_cast<qsizetype>(read.bytes));
        bool broken = false;
        request = instance_frame::unframed(received, broken);
        if (broken) return;
    }
    // Posted before the answer, so that the window takes the request before whatever the
    // later start does once it has been answered; the answer does not wait for the window,
    // which may be in a message box.
    QMetaObject::invokeMethod(
        owner, [handler = onRequest, taken = *request] { handler(taken); }, Qt::QueuedConnection);
    if (!writeAll(pipe.get(), ioEvent.get(), QByteArray(1, instance_frame::Taken), remainingMs(deadline), stop.get()))
        return;
    // The answer is the later start's once it closes its end: a disconnect before that
    // would throw the answer away.
    char end = 0;
    readSome(pipe.get(), ioEvent.get(), &end, 1, remainingMs(deadline), stop.get());
}

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>()) {
    impl_->point = MeetingPoint(key);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::MeetingPoint(const QString& key) {
    const QString user = sidText(thisUser());
    if (user.isEmpty()) return {};
    // A file's name is the same in any case on Windows, and so is the settings file of key.
    return "\\\\.\\pipe\\" + instance_frame::meetingName(key.toLower()) + "-" + user;
}

bool SingleInstance::HandOverOrListen(const InstanceRequest& request,
                                      std::function<void(const InstanceRequest&)> onRequest) {
    if (impl_->point.isEmpty() || impl_->server.joinable()) return false;
    for (int round = 0; round < DecisionRounds; ++round) {
        switch (handOver(impl_->point, request)) {
            case Meeting::Taken:
                return true;
            case Meeting::Refused:
                return false;
            case Meeting::NoWindow:
                if (impl_->listen(*this, onRequest)) return false;
                break;
        }
    }
    return false;
}

}  // namespace corvexia
