#include "net/transport.h"

#include <algorithm>

#include <enet/enet.h>
#include <enet/time.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>

namespace vellmora {

namespace {

constexpr size_t CHANNELS = 2;
// What a player may send in one packet: every player message is far smaller, so
// anything larger is refused by ENet before it is put together.
constexpr size_t SERVER_MAX_PACKET = 64 * 1024;
// A peer that answers nothing for this long is dropped (ENet's own timeouts).
constexpr enet_uint32 TIMEOUT_LIMIT = 32, TIMEOUT_MIN_MS = 5000, TIMEOUT_MAX_MS = 10000;

// The error of the last failed socket call on this thread, as the system words it.
std::string last_socket_error() {
#ifdef _WIN32
    const int code = WSAGetLastError();
#else
    const int code = errno;
#endif
    return std::system_category().message(code);
}

Status start_enet() {
    static std::once_flag once;
    static int result = -1;
    std::call_once(once, [] {
        result = enet_initialize();
        if (result == 0) std::atexit(enet_deinitialize);
    });
    if (result != 0) return make_error("the network library failed to start");
    return Ok{};
}

}  // namespace

struct Host::State {
    ENetHost* host = nullptr;
    std::unordered_map<PeerHandle, ENetPeer*> peers;
    PeerHandle next_handle = 1;
    Traffic traffic;

    // ENet's counters are 32 bits wide: moved into ours before they wrap.
    void count_traffic() {
        traffic.bytes_sent += host->totalSentData;
        traffic.bytes_received += host->totalReceivedData;
        host->totalSentData = 0;
        host->totalReceivedData = 0;
    }

    ~State() {
        if (host != nullptr) enet_host_destroy(host);
    }

    PeerHandle adopt(ENetPeer* peer) {
        const PeerHandle handle = next_handle++;
        peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
        enet_peer_timeout(peer, TIMEOUT_LIMIT, TIMEOUT_MIN_MS, TIMEOUT_MAX_MS);
        peers.emplace(handle, peer);
        return handle;
    }
    static PeerHandle handle_of(const ENetPeer* peer) {
        return static_cast<PeerHandle>(reinterpret_cast<uintptr_t>(peer->data));
    }
    ENetPeer* find(PeerHandle handle) const {
        const auto it = peers.find(handle);
        return it == peers.end() ? nullptr : it->second;
    }
};

Host::Host(std::unique_ptr<State> state) : state_(std::move(state)) {}
Host::Host(Host&&) noexcept = default;
Host& Host::operator=(Host&&) noexcept = default;
Host::~Host() = default;

Result<Host> Host::listen(uint16_t port, size_t max_peers, const std::string& bind_address) {
    if (Status started = start_enet(); !started) return started.error();
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    address.port = port;
    if (!bind_address.empty() && enet_address_set_host_ip(&address, bind_address.c_str()) != 0)
        return make_error("not an IPv4 address: " + bind_address);
    auto state = std::make_unique<State>();
    state->host = enet_host_create(&address, max_peers, CHANNELS, 0, 0);
    if (state->host == nullptr) {
        // ENet says only that it failed; the socket call's own error is still
        // there (its clean-up frees and closes, which leave it alone).
        return make_error("cannot listen on UDP port " + std::to_string(port) + ": " + last_socket_error());
    }
    state->host->maximumPacketSize = SERVER_MAX_PACKET;
    return Host(std::move(state));
}

Result<Host> Host::connect(const std::string& server, uint16_t port) {
    if (Status started = start_enet(); !started) return started.error();
    ENetAddress address{};
    if (enet_address_set_host(&address, server.c_str()) != 0) return make_error("unknown server: " + server);
    address.port = port;
    auto state = std::make_unique<State>();
    state->host = enet_host_create(nullptr, 1, CHANNELS, 0, 0);
    if (state->host == nullptr) return make_error("cannot open a UDP socket");
    ENetPeer* peer = enet_host_connect(state->host, &address, CHANNELS, 0);
    if (peer == nullptr) return make_error("cannot connect to " + server);
    state->adopt(peer);
    return Host(std::move(state));
}

uint16_t Host::port() const {
    ENetAddress address{};
    if (enet_socket_get_address(state_->host->socket, &address) != 0) return 0;
    return address.port;
}

std::optional<NetEvent> Host::service(uint32_t timeout_ms) {
    ENetEvent event;
    const int got = enet_host_service(state_->host, &event, timeout_ms);
    state_->count_traffic();
    if (got <= 0) return std::nullopt;
    NetEvent out{NetEvent::Kind::Connected, 0, Channel::Reliable, {}};
    switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            // A server's new peer gets its handle now; a client's has one already.
            out.peer = event.peer->data != nullptr ? State::handle_of(event.peer) : state_->adopt(event.peer);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            out.kind = NetEvent::Kind::Received;
            out.peer = State::handle_of(event.peer);
            out.channel = event.channelID == 0 ? Channel::Reliable : Channel::Poses;
            out.data.assign(event.packet->data, event.packet->data + event.packet->dataLength);
            enet_packet_destroy(event.packet);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            out.kind = NetEvent::Kind::Disconnected;
            out.peer = State::handle_of(event.peer);
            state_->peers.erase(out.peer);
            event.peer->data = nullptr;
            break;
        case ENET_EVENT_TYPE_NONE:
            return std::nullopt;
    }
    return out;
}

void Host::send(PeerHandle handle, Channel channel, std::span<const uint8_t> bytes) {
    ENetPeer* peer = state_->find(handle);
    if (peer == nullptr) return;
    const enet_uint32 flags = channel == Channel::Reliable ? ENET_PACKET_FLAG_RELIABLE : 0;
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), flags);
    if (packet == nullptr) return;
    // ENet holds one size cap for both ways. A server's cap is there against what
    // players send; its own large packets (a join's world) must pass it, so it is
    // lifted for the send alone (ENet checks it when a packet is queued, and when
    // fragments come in).
    const size_t cap = state_->host->maximumPacketSize;
    state_->host->maximumPacketSize = std::max(cap, bytes.size());
    const int sent = enet_peer_send(peer, static_cast<enet_uint8>(channel), packet);
    state_->host->maximumPacketSize = cap;
    if (sent != 0) enet_packet_destroy(packet);
}

void Host::flush() {
    enet_host_flush(state_->host);
}

void Host::disconnect_later(PeerHandle handle) {
    if (ENetPeer* peer = state_->find(handle)) enet_peer_disconnect_later(peer, 0);
}

void Host::disconnect_now(PeerHandle handle) {
    ENetPeer* peer = state_->find(handle);
    if (peer == nullptr) return;
    enet_peer_disconnect_now(peer, 0);
    // No event follows a disconnect_now: the handle is gone here.
    peer->data = nullptr;
    state_->peers.erase(handle);
}

uint32_t Host::address_of(PeerHandle handle) const {
    const ENetPeer* peer = state_->find(handle);
    return peer != nullptr ? peer->address.host : 0;
}

Traffic Host::traffic() const {
    state_->count_traffic();
    return state_->traffic;
}

uint32_t Host::round_trip_ms(PeerHandle handle) const {
    const ENetPeer* peer = state_->find(handle);
    return peer != nullptr ? peer->roundTripTime : 0;
}

uint32_t Host::silent_ms(PeerHandle handle) const {
    const ENetPeer* peer = state_->find(handle);
    return peer != nullptr ? ENET_TIME_DIFFERENCE(enet_time_get(), peer->lastReceiveTime) : 0;
}

std::pair<uint32_t, uint32_t> Host::incoming_fragments(PeerHandle handle) const {
    ENetPeer* peer = state_->find(handle);
    if (peer == nullptr || peer->channels == nullptr) return {0, 0};
    for (size_t c = 0; c < peer->channelCount; ++c) {
        ENetList& queue = peer->channels[c].incomingReliableCommands;
        for (ENetListIterator it = enet_list_begin(&queue); it != enet_list_end(&queue); it = enet_list_next(it)) {
            const auto* command = reinterpret_cast<const ENetIncomingCommand*>(it);
            if (command->fragmentCount > 1)
                return {command->fragmentCount - command->fragmentsRemaining, command->fragmentCount};
        }
    }
    return {0, 0};
}

bool Host::connected(PeerHandle handle) const {
    const ENetPeer* peer = state_->find(handle);
    return peer != nullptr && peer->state == ENET_PEER_STATE_CONNECTED;
}

}  // namespace vellmora
