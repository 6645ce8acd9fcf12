#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "platform/command_line.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/stderr_capture.h"
#include "platform/windows/wide.h"

namespace vidlark::platform {
namespace {

class WindowsProcess final : public Process {
 public:
  WindowsProcess(HANDLE process, DWORD pid, Handle job, Handle in, Handle out, std::shared_ptr<Capture> cap)
      : process_(win::asNative(process)), pid_(pid), job_(std::move(job)), in_(std::move(in)),
        out_(std::move(out)), cap_(std::move(cap)) {}

  // Closing the job handle ends whatever the child left running.
  ~WindowsProcess() override {
    if (!reaped()) {
      kill();
      wait();
    }
  }

  int pid() const override { return static_cast<int>(pid_); }

  Handle takeStdin() override {
    std::lock_guard lk(mu_);
    return std::move(in_);
  }
  Handle takeStdout() override {
    std::lock_guard lk(mu_);
    return std::move(out_);
  }

  std::string stderrText() const override {
    if (!cap_) return {};
    std::lock_guard lk(cap_->mu);
    return cap_->text;
  }

  void kill() override {
    std::lock_guard lk(mu_);
    if (reaped_) return;
    // The job holds the child and everything it started; without one (the
    // door itself sits in a job that allows no nesting, Windows 7) only the
    // child dies.
    if (job_.valid()) TerminateJobObject(win::asHandle(job_.get()), 1);
    TerminateProcess(win::asHandle(process_.get()), 1);
  }

  Status suspend() override { return call("NtSuspendProcess", "suspend"); }
  Status resume() override { return call("NtResumeProcess", "resume"); }

  // The process handle stays open until destruction, so the id is never
  // reused while this object lives and any number of threads can wait on it.
  ExitStatus wait() override {
    WaitForSingleObject(win::asHandle(process_.get()), INFINITE);
    ExitStatus s;
    {
      std::lock_guard lk(mu_);
      if (!reaped_) {
        DWORD code = 0;
        if (GetExitCodeProcess(win::asHandle(process_.get()), &code)) status_.code = static_cast<int>(code);
        reaped_ = true;
      }
      s = status_;
    }
    if (cap_) {
      // The capture ends when the last holder of the pipe is gone; a
      // grandchild that keeps it open is not waited for beyond this.
      std::unique_lock ck(cap_->mu);
      cap_->cv.wait_for(ck, std::chrono::seconds(2), [&] { return cap_->done; });
    }
    return s;
  }

  bool reaped() const override {
    std::lock_guard lk(mu_);
    return reaped_;
  }

 private:
  // ntdll's whole-process suspend, there since Windows XP though not in the
  // SDK's headers; looked up so that the program imports nothing new.
  Status call(const char* entry, const char* what) {
    using Fn = LONG(NTAPI*)(HANDLE);
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), entry)));
    std::lock_guard lk(mu_);
    if (reaped_) return {};
    if (!fn) return fail(strf("%s of process %lu: ntdll has no %s", what, pid_, entry));
    if (LONG st = fn(win::asHandle(process_.get())); st < 0)
      return fail(strf("%s of process %lu: status 0x%08lx", what, pid_, static_cast<unsigned long>(st)));
    return {};
  }

  Handle process_;
  const DWORD pid_;
  Handle job_;
  mutable std::mutex mu_;
  bool reaped_ = false;
  ExitStatus status_;
  Handle in_, out_;
  std::shared_ptr<Capture> cap_;
};

// Names compare without regard to case, and the block must be sorted that
// way. Entries such as "=C:=C:\dir" have a name that starts with '='.
std::wstring_view envName(std::wstring_view entry) {
  auto eq = entry.find(L'=', 1);
  return eq == std::wstring_view::npos ? entry : entry.substr(0, eq);
}

int compareNames(std::wstring_view a, std::wstring_view b) {
  int r = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
  return r - CSTR_EQUAL;
}

std::vector<wchar_t> environmentBlock(const std::vector<std::string>& overrides) {
  std::vector<std::wstring> entries;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(env);
  }
  // A later entry for the same name replaces an earlier one.
  for (const auto& o : overrides) {
    std::wstring entry = win::widen(o);
    auto name = envName(entry);
    std::erase_if(entries, [&](const std::wstring& e) { return compareNames(envName(e), name) == 0; });
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return compareNames(envName(a), envName(b)) < 0;
  });
  std::vector<wchar_t> block;
  for (const auto& e : entries) {
    block.insert(block.end(), e.begin(), e.end());
    block.push_back(L'\0');
  }
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

bool endsWithIgnoreCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && equalsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}

// The program's full path. A batch file is refused: CreateProcess would hand
// the command line to cmd.exe, whose own parsing (& | ^ %) turns argument
// text into commands.
Result<std::string> resolveProgram(const std::string& prog) {
  auto found = lookPath(prog);
  if (!found) {
    if (endsWithIgnoreCase(prog, ".bat") || endsWithIgnoreCase(prog, ".cmd")) {
      return fail("batch files are not started");
    }
    return fail("executable file not found");
  }
  return *found;
}

// An inheritable copy of h for the child; the original stays uninheritable.
Result<Handle> inheritable(HANDLE h) {
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return fail("DuplicateHandle: " + win::lastErrorText());
  }
  return Handle(win::asNative(dup));
}

Result<Handle> openNul(bool write) {
  HANDLE h = CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("open NUL: " + win::lastErrorText());
  return Handle(win::asNative(h));
}

// Windows 7 console handles are pseudo handles (low two bits set). They reach
// a console child without being inherited and may not appear in a handle list.
bool isConsolePseudoHandle(HANDLE h) { return (reinterpret_cast<std::uintptr_t>(h) & 3) == 3; }

struct AttributeList {
  std::vector<std::uint8_t> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  ~AttributeList() {
    if (list) DeleteProcThreadAttributeList(list);
  }
};

Handle makeKillJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return Handle();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
  return Handle(win::asNative(job));
}

}  // namespace

Result<std::shared_ptr<Process>> Process::start(const SpawnOptions& o) {
  if (o.argv.empty()) return fail("no program given");
  auto program = resolveProgram(o.argv[0]);
  if (!program) return fail(wrap(o.argv[0], program.error()));
  auto line = windowsCommandLine(o.argv);
  if (!line) return fail(wrap(o.argv[0], line.error()));
  std::wstring wline = win::widen(*line);
  if (wline.size() >= 32767) return fail(o.argv[0] + ": command line too long");

  Handle parentIn, parentOut, errRead;
  Handle childIn, childOut, childErr;  // inheritable copies, closed here after the start

  auto give = [](Result<Handle> h, Handle& slot, const char* what) -> Status {
    if (!h) return fail(wrap(what, h.error()));
    slot = std::move(*h);
    return {};
  };
  HANDLE pseudo[3] = {nullptr, nullptr, nullptr};
  auto copyOrPseudo = [&](HANDLE h, int which, Handle& slot, const char* what) -> Status {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return give(openNul(which != 0), slot, what);
    if (isConsolePseudoHandle(h)) {
      pseudo[which] = h;
      return {};
    }
    return give(inheritable(h), slot, what);
  };

  Status st;
  switch (o.stdinMode) {
    case StdinMode::null: st = give(openNul(false), childIn, "stdin"); break;
    case StdinMode::pipe: {
      auto p = makePipe();
      if (!p) return fail(wrap("stdin pipe", p.error()));
      parentIn = std::move(p->write);
      st = copyOrPseudo(win::asHandle(p->read.get()), 0, childIn, "stdin pipe");
      break;
    }
    case StdinMode::handle: st = copyOrPseudo(win::asHandle(o.stdinHandle), 0, childIn, "stdin"); break;
  }
  if (!st) return fail(st.error());
  switch (o.stdoutMode) {
    case StdoutMode::null: st = give(openNul(true), childOut, "stdout"); break;
    case StdoutMode::pipe: {
      auto p = makePipe();
      if (!p) return fail(wrap("stdout pipe", p.error()));
      parentOut = std::move(p->read);
      st = copyOrPseudo(win::asHandle(p->write.get()), 1, childOut, "stdout pipe");
      break;
    }
    case StdoutMode::handle: st = copyOrPseudo(win::asHandle(o.stdoutHandle), 1, childOut, "stdout"); break;
    case StdoutMode::inherit: st = copyOrPseudo(GetStdHandle(STD_OUTPUT_HANDLE), 1, childOut, "stdout"); break;
  }
  if (!st) return fail(st.error());
  switch (o.stderrMode) {
    case StderrMode::null: st = give(openNul(true), childErr, "stderr"); break;
    case StderrMode::capture: {
      auto p = makePipe();
      if (!p) return fail(wrap("stderr pipe", p.error()));
      errRead = std::move(p->read);
      st = copyOrPseudo(win::asHandle(p->write.get()), 2, childErr, "stderr pipe");
      break;
    }
    case StderrMode::inherit: st = copyOrPseudo(GetStdHandle(STD_ERROR_HANDLE), 2, childErr, "stderr"); break;
  }
  if (!st) return fail(st.error());

  auto stdHandle = [&](int which, Handle& slot) {
    return pseudo[which] ? pseudo[which] : win::asHandle(slot.get());
  };
  // Only the child's own three streams are inherited; every other handle of
  // the door stays out of it, even one that some library made inheritable.
  HANDLE list[3];
  DWORD listCount = 0;
  for (Handle* h : {&childIn, &childOut, &childErr}) {
    if (h->valid()) list[listCount++] = win::asHandle(h->get());
  }

  AttributeList attrs;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attrs.storage.resize(size);
  auto* raw = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.storage.data());
  if (!InitializeProcThreadAttributeList(raw, 1, 0, &size)) {
    return fail("InitializeProcThreadAttributeList: " + win::lastErrorText());
  }
  attrs.list = raw;
  if (listCount > 0 &&
      !UpdateProcThreadAttribute(raw, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list, listCount * sizeof(HANDLE), nullptr,
                                 nullptr)) {
    return fail("UpdateProcThreadAttribute: " + win::lastErrorText());
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = stdHandle(0, childIn);
  si.StartupInfo.hStdOutput = stdHandle(1, childOut);
  si.StartupInfo.hStdError = stdHandle(2, childErr);
  si.lpAttributeList = raw;

  std::vector<wchar_t> envBlock;
  if (!o.env.empty()) envBlock = environmentBlock(o.env);

  std::wstring wprogram = win::widen(*program);
  // A new process group keeps the console's Ctrl-C away from the tools, as
  // their own process group does on POSIX. Suspended until it sits in its job,
  // so that nothing it starts escapes the job.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED;
  std::wstring workDir = win::widen(o.workDir);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(wprogram.c_str(), wline.data(), nullptr, nullptr, listCount > 0 ? TRUE : FALSE, flags,
                      envBlock.empty() ? nullptr : envBlock.data(), workDir.empty() ? nullptr : workDir.c_str(),
                      &si.StartupInfo, &pi)) {
    return fail(o.argv[0] + ": " + win::lastErrorText());
  }
  Handle thread(win::asNative(pi.hThread));

  Handle job = makeKillJob();
  if (job.valid() && !AssignProcessToJobObject(win::asHandle(job.get()), pi.hProcess)) {
    static std::once_flag logged;
    std::call_once(logged, [] {
      vlog("process: cannot put tools in a job (%s); a kill ends the tool but not what it started",
           win::lastErrorText().c_str());
    });
    job.close();
  }
  ResumeThread(pi.hThread);

  childIn.close();
  childOut.close();
  childErr.close();  // the capture must see end of input when the child is gone
  std::shared_ptr<Capture> cap;
  if (errRead.valid()) {
    cap = std::make_shared<Capture>();
    startCapture(cap, std::move(errRead));
  }
  return std::shared_ptr<Process>(std::make_shared<WindowsProcess>(pi.hProcess, pi.dwProcessId, std::move(job),
                                                                   std::move(parentIn), std::move(parentOut),
                                                                   std::move(cap)));
}

int currentPid() { return static_cast<int>(GetCurrentProcessId()); }

}  // namespace vidlark::platform
