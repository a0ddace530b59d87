// The server's child process: one small Child per platform (fork and pipes on
// Linux, CreateProcess and anonymous pipes on Windows), the rest shared.
#include <algorithm>
#include <thread>

#include "common/paths.h"
#include "net_fixtures.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vellmora::net_test {

#ifdef _WIN32

int process_id() {
    return static_cast<int>(GetCurrentProcessId());
}

namespace {

// One argument as CreateProcess's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    // Backslashes are held back and counted until the next character shows what they mean. Before
    // an ordinary character they are written as they were; before a quote, one becomes three, two
    // for itself and one for the quote. So a\"b comes out as "a\\\"b".
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: doubled there, and the quote escaped.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

}  // namespace

class ServerProcess::Child {
public:
    static std::unique_ptr<Child> start(const std::vector<std::string>& argv) {
        // All four pipe ends start out inheritable, and the two kept here are taken back below. If
        // the child held a copy of its own stdin's write end, it would not see its input end when
        // this process closes it.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE in_read, in_write, out_read, out_write;
        if (!CreatePipe(&in_read, &in_write, &inherit, 0)) return nullptr;
        if (!CreatePipe(&out_read, &out_write, &inherit, 0)) {
            CloseHandle(in_read);
            CloseHandle(in_write);
            return nullptr;
        }
        // Only the child's ends are inherited.
        SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        // CreateProcessW may write into the command line, so it is built in a string of its own
        // and passed through data().
        std::wstring command_line;
        for (const std::string& arg : argv)
            command_line += (command_line.empty() ? L"" : L" ") + quoted(path_from_utf8(arg).native());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // A console of its own (hidden), so Ctrl+C can be sent to it alone.
        startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        startup.hStdInput = in_read;
        startup.hStdOutput = out_write;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        // Set in this process, because the child takes over its environment (the null argument
        // after CREATE_NEW_CONSOLE). It stays set here afterwards.
        SetEnvironmentVariableW(L"VELLMORA_LOG", L"warn");
        PROCESS_INFORMATION info{};
        const std::wstring folder = path_from_utf8(VM_SOURCE_DIR).native();
        const BOOL started =
            CreateProcessW(path_from_utf8(argv[0]).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                           CREATE_NEW_CONSOLE, nullptr, folder.c_str(), &startup, &info);
        // Closed whether or not the start worked. As long as this process held a write end of the
        // child's stdout, read could not notice that the child is gone.
        CloseHandle(in_read);
        CloseHandle(out_write);
        if (!started) {
            CloseHandle(in_write);
            CloseHandle(out_read);
            return nullptr;
        }
        CloseHandle(info.hThread);
        auto child = std::make_unique<Child>();
        child->process_ = info.hProcess;
        // signal needs the id to attach to the child's console; everything else goes through the
        // handle.
        child->id_ = info.dwProcessId;
        child->stdin_ = in_write;
        child->stdout_ = out_read;
        return child;
    }
    ~Child() {
        // Null once wait has collected the exit. A server still running is ended here, and is gone
        // before the destructor returns.
        if (process_ != nullptr) {
            TerminateProcess(process_, 137);
            WaitForSingleObject(process_, INFINITE);
            CloseHandle(process_);
        }
        CloseHandle(stdin_);
        CloseHandle(stdout_);
    }

    bool write(const std::string& text) {
        DWORD written = 0;
        return WriteFile(stdin_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
               written == text.size();
    }
    // Bytes read (> 0), 0 when nothing came within `timeout`, -1 at the end.
    int read(char* buffer, size_t size, std::chrono::milliseconds timeout) {
        // Anonymous pipes cannot wait with a timeout: look, then nap.
        const Clock::time_point deadline = Clock::now() + timeout;
        // Looks at least once, even with a timeout of zero. ReadFile is called for bytes known to
        // be there, so it does not block past the deadline.
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(stdout_, nullptr, 0, nullptr, &available, nullptr)) return -1;
            if (available > 0) {
                DWORD got = 0;
                if (!ReadFile(stdout_, buffer, std::min<DWORD>(available, static_cast<DWORD>(size)), &got,
                              nullptr))
                    return -1;
                return static_cast<int>(got);
            }
            if (Clock::now() >= deadline) return 0;
            Sleep(5);
        }
    }
    // True until wait has collected the exit, even if the process has already ended by itself: the
    // system is not asked.
    bool alive() const { return process_ != nullptr; }
    void signal(int sig) {
        if (sig == SIGKILL) {
            TerminateProcess(process_, 137);
            return;
        }
        // Ctrl+C goes to every process on a console: join the server's for the
        // moment, deaf to it ourselves, then go back to our own.
        FreeConsole();
        if (AttachConsole(id_)) {
            // Has to come before the event: group 0 below means every process on the console, and
            // this one has just joined it.
            SetConsoleCtrlHandler(nullptr, TRUE);
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            FreeConsole();
        }
        AttachConsole(ATTACH_PARENT_PROCESS);
    }
    // The exit status; nullopt while it runs after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD status = 0;
        GetExitCodeProcess(process_, &status);
        // With the handle released and null, the destructor finds nothing left to terminate.
        CloseHandle(process_);
        process_ = nullptr;
        // TerminateProcess's status is no exit of the program's own.
        return status == 137 ? -1 : static_cast<int>(status);
    }

private:
    HANDLE process_ = nullptr, stdin_ = nullptr, stdout_ = nullptr;
    DWORD id_ = 0;
};

#else

int process_id() {
    return static_cast<int>(::getpid());
}

class ServerProcess::Child {
public:
    static std::unique_ptr<Child> start(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (::pipe(in) != 0) return nullptr;
        if (::pipe(out) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return nullptr;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            // The content is read below the working directory.
            if (::chdir(VM_SOURCE_DIR) != 0) ::_exit(126);
            // execv takes pointers to writable characters with a null pointer at the end. They
            // point into `all`, which must stay unchanged until the call. If it fails, _exit
            // leaves without running the exit handlers copied from the test process.
            std::vector<std::string> all = argv;
            std::vector<char*> pointers;
            for (std::string& a : all) pointers.push_back(a.data());
            pointers.push_back(nullptr);
            ::setenv("VELLMORA_LOG", "warn", 1);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The child's two ends are closed by now, fork or no fork, so two remain to clean up.
        // After a good fork that closing matters too: with out[1] still open here, read would not
        // see the child's output end.
        if (pid < 0) {
            ::close(in[1]);
            ::close(out[0]);
            return nullptr;
        }
        // Unlike a failed CreateProcessW, a failed chdir or execv does not show here: the child
        // exits with 126 or 127, its output ends, and the constructor finds no port line.
        auto child = std::make_unique<Child>();
        child->pid_ = pid;
        child->stdin_ = in[1];
        child->stdout_ = out[0];
        return child;
    }
    ~Child() {
        // The waitpid after the kill collects the process, so no zombie is left behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(stdin_);
        ::close(stdout_);
    }

    bool write(const std::string& text) {
        // A text written in part counts as a failure.
        return ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // Bytes read (> 0), 0 when nothing came within `timeout`, -1 at the end.
    int read(char* buffer, size_t size, std::chrono::milliseconds timeout) {
        pollfd fd{stdout_, POLLIN, 0};
        // A closed pipe wakes poll as well; read then gives 0 bytes, which becomes -1. A failing
        // poll is reported like a timeout.
        if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return 0;
        const ssize_t got = ::read(stdout_, buffer, size);
        return got > 0 ? static_cast<int>(got) : -1;
    }
    bool alive() const { return pid_ > 0; }
    void signal(int sig) { ::kill(pid_, sig); }
    // The exit status (-1 for a death by signal); nullopt while it runs after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const Clock::time_point deadline = Clock::now() + timeout;
        int status = 0;
        // WNOHANG gives 0 while the child runs, so this looks every 10 ms until the exit or the
        // deadline.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        // Once collected, the number may go to another process, so alive and the destructor must
        // no longer take it for the server.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
};

#endif

ServerProcess::ServerProcess(const std::vector<std::string>& args) {
#ifdef _WIN32
    // Port 0 lets the system choose a free port, so servers running side by side do not collide;
    // the real number is read from the output below.
    std::vector<std::string> argv = {VM_BINARY_DIR "/vellmora-server.exe", "--port", "0"};
#else
    std::vector<std::string> argv = {VM_BINARY_DIR "/vellmora-server", "--port", "0"};
#endif
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = Child::start(argv);
    if (child_ == nullptr) return;
    const std::string line = read_line_with("listening on UDP port ", 30s);
    // The number is what follows the last space: "listening on UDP port 40123" gives 40123.
    // Without the line port_ is not set, and running compares it with 0.
    if (!line.empty()) port_ = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(' ') + 1)));
}

// Defaulted here, where Child is a complete type, as destroying it requires.
ServerProcess::~ServerProcess() = default;

bool ServerProcess::running() const {
    return port_ != 0 && child_ != nullptr && child_->alive();
}

void ServerProcess::command(const std::string& line) {
    ASSERT_NE(child_, nullptr);
    EXPECT_TRUE(child_->write(line + "\n"));
}

std::string ServerProcess::read_line_with(const std::string& part, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        // Takes whole lines off the buffer; an unfinished one waits for the next chunk. With
        // "a\r\nworld ha" buffered, "a" is handled and "world ha" stays. Lines passed over are
        // kept in output_ but no longer searched, so calls must ask for lines in the order the
        // server prints them.
        for (size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            output_ += line + "\n";
            if (line.find(part) != std::string::npos) return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Checked after the buffered lines, so one that has already arrived is found even with no
        // time left.
        if (left.count() <= 0 || child_ == nullptr) return "";
        char chunk[4096];
        const int got = child_->read(chunk, sizeof chunk, left);
        if (got < 0) return "";
        // A read that timed out gives 0 and adds nothing; the check above then ends the loop.
        buffer_.append(chunk, static_cast<size_t>(got));
    }
}

int ServerProcess::kill(int sig) {
    if (child_ == nullptr) return -1;
    child_->signal(sig);
    return wait_exit(20s);
}

int ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (child_ == nullptr) return -1;
    std::optional<int> status = child_->wait(timeout);
    if (!status) {
        // A server that does not exit in time is killed, and wait reports a killed one as -1, so a
        // hang does not look like a normal exit.
        child_->signal(SIGKILL);
        status = child_->wait(20s);
    }
    // Its output stays readable after the exit.
    return status.value_or(-1);
}

std::optional<uint64_t> ServerProcess::stop() {
    command("stop");
    // Read before waiting for the exit: this empties the pipe, so the server cannot get stuck
    // writing to a full one while it shuts down.
    const std::string line = read_line_with("world hash ", 20s);
    EXPECT_EQ(wait_exit(20s), 0);
    return hash_in(line);
}

std::optional<uint64_t> ServerProcess::hash_in(const std::string& line) {
    const size_t at = line.rfind("world hash ");
    if (at == std::string::npos) return std::nullopt;
    // "world hash " has 11 characters, and the digits after it are hexadecimal: "world hash 00ff"
    // gives 255.
    return std::stoull(line.substr(at + 11), nullptr, 16);
}

}  // namespace vellmora::net_test
