// A peer on 127.0.0.1 answers the LAN converter driver's request with the fuzzer's datagrams:
// other transaction numbers, lengths and CRCs. A success must carry the first datagram that
// belongs to the request, and only a right reply to it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "drivers/VeltaDriver.h"
#include "drivers/transport/Crc.h"
#include "drivers/transport/Frames.h"
#include "drivers/transport/Links.h"

using namespace velta::drv;

namespace {

constexpr uint32_t kWaitMs = 3;

struct Rig {
    int peer = -1;
    uint32_t handle = 0;

    Rig() {
        peer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof local;
        if (peer < 0 || bind(peer, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            getsockname(peer, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            std::abort();
        const uint32_t block[16] = {0, ntohs(local.sin_port), kWaitMs, 4};
        if (OpenOrbisUdp(&handle, block, "127.0.0.1") != 0) std::abort();
    }
};

// Takes the request, then sends each datagram, the flagged ones with its transaction number.
void Peer(int fd, std::vector<std::vector<uint8_t>>* datagrams, const std::vector<bool>& own,
          const std::vector<bool>& fixCrc, uint16_t* transaction) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return;
    uint8_t request[64];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n =
        recvfrom(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n != static_cast<ssize_t>(kUdpSize)) std::abort();
    *transaction = static_cast<uint16_t>(request[0] << 8 | request[1]);
    for (size_t i = 0; i < datagrams->size(); ++i) {
        std::vector<uint8_t>& d = (*datagrams)[i];
        if (own[i] && d.size() >= 2) {
            d[0] = request[0];
            d[1] = request[1];
        }
        if (fixCrc[i] && d.size() >= kUdpSize) AppendCrc(d.data() + 2, kFrameSize);
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
}

}  // namespace

// data[0..8): the request frame; then datagrams, each as a flags byte (bit 0 its transaction
// number is the request's, bit 1 a right CRC), a length byte (0..31) and its bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    if (size < kFrameSize) return 0;
    uint8_t frame[kFrameSize];
    std::memcpy(frame, data, kFrameSize);
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<bool> own, fixCrc;
    for (size_t at = kFrameSize; at + 2 <= size && datagrams.size() < 8;) {
        const uint8_t flags = data[at];
        const size_t length = std::min<size_t>(data[at + 1] & 31, size - at - 2);
        datagrams.emplace_back(data + at + 2, data + at + 2 + length);
        own.push_back(flags & 1);
        fixCrc.push_back(flags & 2);
        at += 2 + length;
    }

    uint32_t request[kFrameSize];
    for (size_t i = 0; i < kFrameSize; ++i) request[i] = frame[i];
    uint16_t transaction = 0;
    std::thread peer(Peer, rig.peer, &datagrams, std::cref(own), std::cref(fixCrc), &transaction);
    uint32_t out[4] = {0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
    uint32_t d1 = 7, error = 99;
    const int code = SendOrbis(rig.handle, request, out, &d1, &error);
    peer.join();

    if (code != static_cast<int>(error)) std::abort();
    if (code != 0) {
        if (d1 != 0) std::abort();
        for (uint32_t w : out)
            if (w != 0xDEADBEEF) std::abort();
        return 0;
    }
    const std::vector<uint8_t>* first = nullptr;
    for (const auto& d : datagrams) {
        if (UdpReplyBelongs(transaction, d.data(), d.size())) {
            first = &d;
            break;
        }
    }
    if (first == nullptr || CheckOrbisReply(frame, first->data() + 2) != 0) std::abort();
    const uint8_t* r = first->data() + 2;
    if (d1 != r[3]) std::abort();
    for (size_t i = 0; i < 4; ++i)
        if (out[i] != r[4 + i]) std::abort();
    return 0;
}
