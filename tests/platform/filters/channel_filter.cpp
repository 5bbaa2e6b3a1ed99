// A filter for the child runner's tests. Each argument is one step:
//   w:TEXT    write TEXT on fd 1 (one command)
//   r:N       read up to N bytes on fd 0, then send "got=" and the bytes
//   z         a zero-length write on fd 1
//   v:A,B     writev of the two pieces A and B on fd 1
//   rv:N      readv into two buffers of N bytes, then send "gotv=" and the bytes
//   e:TEXT    write TEXT on fd 2
//   f:PATH    write "own" to its own file PATH, read it back, send "file=" and it
//   big:N     one write of N bytes counting 0, 1, 2 ... (mod 251), then send "wrote=" and the count
//   badw      write from an invalid address, then send "errno=" and the errno
//   badr      read into an invalid address, then send "errno=" and the errno
//   edgew     write 200 bytes of which only the first 128 ('e') are mapped, then
//             send "wrote=" and the result
//   threads:T,K   T threads each send K commands "tI-J" and check the reply "rI-J"
//   fork:TEXT     a child process sends TEXT and reads the reply; the parent waits
//   orphan:TEXT   as fork, but the parent does not wait and the child sends late
//   to:PATH       open PATH and dup2 it onto fd 1
//   reopen:PATH   close fd 1 and open PATH, which takes its number
//   cloexec       mark fd 1 close-on-exec
//   exec          run this program again with the remaining steps
//   pause     wait for a signal; SIGALRM ends the wait after 20 s
//   deaf      ignore SIGINT, SIGTERM and SIGHUP from here on
//   linger    leave a child behind that sleeps for 20 s
//   x:N       exit with status N
//   segv      die by SIGSEGV
//   int       die by SIGINT
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void send(const std::string& text) {
  if (::write(1, text.data(), text.size()) < 0) std::_Exit(90);
}

std::string receive(std::size_t count) {
  std::string reply(count, '\0');
  ssize_t got = ::read(0, reply.data(), count);
  if (got < 0) std::_Exit(91);
  reply.resize(static_cast<std::size_t>(got));
  return reply;
}

void die_by(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  std::_Exit(92);
}

bool converse_in_threads(int threads, int rounds) {
  std::mutex conversation;
  bool all_right = true;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int j = 0; j < rounds; ++j) {
        std::string suffix = std::to_string(t) + "-" + std::to_string(j);
        std::lock_guard<std::mutex> lock(conversation);
        send("t" + suffix);
        if (receive(128) != "r" + suffix) all_right = false;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return all_right;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    std::string value = step.substr(step.find(':') + 1);
    if (step.rfind("w:", 0) == 0) {
      send(value);
    } else if (step.rfind("r:", 0) == 0) {
      send("got=" + receive(std::stoul(value)));
    } else if (step == "z") {
      if (::write(1, "", 0) != 0) return 93;
    } else if (step.rfind("v:", 0) == 0) {
      std::string a = value.substr(0, value.find(',')), b = value.substr(value.find(',') + 1);
      iovec pieces[2] = {{a.data(), a.size()}, {b.data(), b.size()}};
      if (::writev(1, pieces, 2) < 0) return 94;
    } else if (step.rfind("rv:", 0) == 0) {
      std::size_t n = std::stoul(value);
      std::string a(n, '\0'), b(n, '\0');
      iovec pieces[2] = {{a.data(), n}, {b.data(), n}};
      ssize_t got = ::readv(0, pieces, 2);
      if (got < 0) return 95;
      send("gotv=" + (a + b).substr(0, static_cast<std::size_t>(got)));
    } else if (step.rfind("e:", 0) == 0) {
      if (::write(2, value.data(), value.size()) < 0) return 96;
    } else if (step.rfind("f:", 0) == 0) {
      int fd = ::open(value.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      char back[8] = {};
      if (fd < 0 || ::write(fd, "own", 3) != 3 || ::lseek(fd, 0, SEEK_SET) != 0 || ::read(fd, back, 7) != 3)
        return 97;
      ::close(fd);
      send(std::string("file=") + back);
    } else if (step.rfind("big:", 0) == 0) {
      std::size_t n = std::stoul(value);
      std::vector<unsigned char> bytes(n);
      for (std::size_t k = 0; k < n; ++k) bytes[k] = static_cast<unsigned char>(k % 251);
      ssize_t put = ::write(1, bytes.data(), n);
      send("wrote=" + std::to_string(put));
    } else if (step == "badw" || step == "badr") {
      volatile std::uintptr_t address = 16;  // hidden from the compiler's buffer checks
      void* nowhere = reinterpret_cast<void*>(address);
      ssize_t done = step == "badw" ? ::write(1, nowhere, 10) : ::read(0, nowhere, 128);
      send("errno=" + std::to_string(done < 0 ? errno : 0));
    } else if (step == "edgew") {
      long page = ::sysconf(_SC_PAGESIZE);
      void* map = ::mmap(nullptr, 2 * static_cast<std::size_t>(page), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (map == MAP_FAILED) return 105;
      char* end = static_cast<char*>(map) + page;
      ::munmap(end, static_cast<std::size_t>(page));
      std::memset(end - 128, 'e', 128);
      ssize_t put = ::write(1, end - 128, 200);
      send("wrote=" + std::to_string(put));
    } else if (step.rfind("threads:", 0) == 0) {
      int threads = std::stoi(value.substr(0, value.find(',')));
      int rounds = std::stoi(value.substr(value.find(',') + 1));
      if (!converse_in_threads(threads, rounds)) return 98;
    } else if (step.rfind("fork:", 0) == 0 || step.rfind("orphan:", 0) == 0) {
      bool orphan = step[0] == 'o';
      pid_t child = ::fork();
      if (child < 0) return 99;
      if (child == 0) {
        if (orphan) ::usleep(200000);
        send(value);
        send("child-got=" + receive(128));
        std::_Exit(0);
      }
      if (!orphan) {
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 100;
      }
    } else if (step.rfind("to:", 0) == 0) {
      int fd = ::open(value.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, 1) != 1) return 101;
      ::close(fd);
    } else if (step.rfind("reopen:", 0) == 0) {
      ::close(1);
      if (::open(value.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) != 1) return 102;
    } else if (step == "cloexec") {
      if (::fcntl(1, F_SETFD, FD_CLOEXEC) != 0) return 103;
    } else if (step == "exec") {
      argv[i] = argv[0];
      ::execv(argv[0], argv + i);
      return 104;
    } else if (step == "pause") {
      ::alarm(20);  // a signal that never comes must not leave the filter behind
      ::pause();
    } else if (step == "deaf") {
      for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_IGN);
    } else if (step == "linger") {
      pid_t child = ::fork();
      if (child < 0) return 99;
      if (child == 0) {
        ::sleep(20);
        std::_Exit(0);
      }
    } else if (step.rfind("x:", 0) == 0) {
      return std::atoi(value.c_str());
    } else if (step == "segv") {
      die_by(SIGSEGV);
    } else if (step == "int") {
      die_by(SIGINT);
    } else {
      return 120;
    }
  }
  return 0;
}
