#include "meter/TcpTransport.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/SystemReason.h"
#include "meter/MeterResult.h"

namespace meter {

namespace {

std::string ConnectReason(int err) {
    switch (err) {
        case ECONNREFUSED:
            return "spojení odmítnuto (na portu neběží měřidlo)";
        case EHOSTUNREACH:
        case ENETUNREACH:
            return "adresa není dosažitelná";
        case ETIMEDOUT:
            return "měřidlo se neozvalo";
        default:
            return SystemReasonText(err);
    }
}

}  // namespace

int TcpTransport::Open(const std::string& host, uint16_t port, Clock::time_point deadline) {
    Close();
    host_ = host;
    port_ = port;
    const std::string where = "Měřidlo " + Describe().substr(4);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0 || found == nullptr)
        return Fail(meConnectFailed, where + ": adresu „" + host + "“ nelze najít.");
    int err = ETIMEDOUT;
    for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) {
            const int ev = WaitFd(fd, POLLOUT, deadline);
            if (ev <= 0) {
                err = ev == 0 ? ETIMEDOUT : errno;
                close(fd);
                continue;
            }
            int soError = 0;
            socklen_t size = sizeof soError;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size);
            rc = soError == 0 ? 0 : -1;
            errno = soError;
        }
        if (rc != 0) {
            err = errno;
            close(fd);
            continue;
        }
        // Short commands go out at once rather than waiting to be joined.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fd_ = fd;
    }
    freeaddrinfo(found);
    if (fd_ < 0)
        return Fail(err == ETIMEDOUT ? meTimeout : meConnectFailed,
                    where + ": nelze se připojit, " + ConnectReason(err) + ".");
    return meOk;
}

int TcpTransport::WriteLine(std::string_view command, Clock::time_point deadline) {
    if (fd_ < 0) return Fail(meNotOpen, MeterResultText(meNotOpen));
    // An answer that came too late for the command before would pass for this one's: gone.
    buffer_.Clear();
    char stale[512];
    while (read(fd_, stale, sizeof stale) > 0) {
    }
    std::string line(command);
    line += '\n';
    if (WriteAll(fd_, line.data(), line.size(), deadline, true) != 0) {
        const int err = errno;
        if (err == ETIMEDOUT)
            return Fail(meTimeout, "Měřidlo " + Describe().substr(4) + " nepřijímá příkazy.");
        if (err == EPIPE || err == ECONNRESET)
            return Fail(meDisconnected, "Měřidlo " + Describe().substr(4) + " ukončilo spojení.");
        return Fail(meWriteFailed, "Příkaz pro měřidlo " + Describe().substr(4) +
                                       " nelze odeslat: " + SystemReasonText(err) + ".");
    }
    return meOk;
}

int TcpTransport::ReadLine(std::string& line, Clock::time_point deadline) {
    if (fd_ < 0) return Fail(meNotOpen, MeterResultText(meNotOpen));
    int err = 0;
    const int code = ReadLineFd(fd_, buffer_, line, deadline, &err);
    const std::string who = "Měřidlo " + Describe().substr(4);
    switch (code) {
        case meOk:
            return meOk;
        case meTimeout:
            return Fail(code, who + " neodpovědělo včas.");
        case meDisconnected:
            return Fail(code, who + " ukončilo spojení.");
        case meLineTooLong:
            return Fail(code, who + " poslalo odpověď bez konce řádku.");
        default:
            return Fail(code, "Odpověď měřidla " + Describe().substr(4) +
                                  " nelze přečíst: " + SystemReasonText(err) + ".");
    }
}

std::string TcpTransport::Describe() const {
    const bool v6 = host_.find(':') != std::string::npos;
    return "tcp:" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

}  // namespace meter
