#include <winsock2.h>
#include <ws2tcpip.h>

#include "nyra_test_support/loopback.hpp"

namespace nyra_test_support {

// Winsock counts its users: each socket of ours starts it and ends it again.
struct LoopbackPort::Socket {
    bool started = false;
    SOCKET handle = INVALID_SOCKET;
    ~Socket() {
        if (handle != INVALID_SOCKET) ::closesocket(handle);
        if (started) ::WSACleanup();
    }
};

LoopbackPort::LoopbackPort(Mode mode) : socket_(std::make_unique<Socket>()) {
    WSADATA data{};
    socket_->started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    if (!socket_->started) return;
    // Not inherited by the processes a test starts.
    const SOCKET s =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    socket_->handle = s;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (s != INVALID_SOCKET && ::bind(s, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        (mode == Mode::Refuse || ::listen(s, 4) == 0) &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

LoopbackPort::~LoopbackPort() = default;

// The Windows build's loopback services speak plain HTTP: no certificate to make.
LoopbackCertificate::LoopbackCertificate() = default;
LoopbackCertificate::~LoopbackCertificate() = default;

}  // namespace nyra_test_support
