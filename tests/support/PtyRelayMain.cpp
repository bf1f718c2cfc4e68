// pty-relay --link PATH --connect PORT
// The Linux half of a pseudo-terminal whose far end a Windows test under
// Wine plays: it makes a pseudo-terminal, links PATH to its device (under
// Wine, $WINEPREFIX/dosdevices/comN: a COM port), connects to the test on
// 127.0.0.1:PORT and relays bytes both ways. When the test closes its
// socket the master is closed, a hang-up as the port sees it, and the
// relay ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool WriteAll(int fd, const char* p, ssize_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, size_t(n));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string link;
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--link")) link = argv[i + 1];
    if (!std::strcmp(argv[i], "--connect")) port = std::atoi(argv[i + 1]);
  }
  if (link.empty() || port <= 0) {
    std::fprintf(stderr, "usage: pty-relay --link PATH --connect PORT\n");
    return 2;
  }
  // Nothing of the Wine process that started us: the test runner waits on
  // its pipes until every holder has closed them.
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  if (null > 2) ::close(null);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 1;
  const std::string device = ::ptsname(master);
  // Our own hold on the terminal's side: without it the master reads EIO
  // whenever the port is closed between two opens.
  const int slave = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return 1;
  termios tio;
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);
  // Renamed into place, so that the port never sees a half-made link.
  const std::string temp = link + ".new" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  if (::symlink(device.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), link.c_str()) != 0) return 1;

  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock < 0 || ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::unlink(link.c_str());
    return 1;
  }
  const int one = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  char buf[8192];
  for (;;) {
    pollfd p[2] = {{sock, POLLIN, 0}, {master, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents) {
      const ssize_t n = ::read(sock, buf, sizeof buf);
      if (n <= 0 || !WriteAll(master, buf, n)) break;
    }
    if (p[1].revents) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0 || !WriteAll(sock, buf, n)) break;
    }
  }
  // The hang-up: the terminal's side reads EIO from here on. The socket
  // goes last, which tells the test that the link is gone and the port's
  // number free again.
  ::close(master);
  ::close(slave);
  ::unlink(link.c_str());
  ::close(sock);
  return 0;
}
