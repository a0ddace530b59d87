// The transport: datagrams between a server and its players over ENet, behind a
// seam that knows nothing of game messages. Two channels: Reliable delivers
// every packet once and in order (joins, edits, chat); Poses delivers the newest
// packet and drops older ones that arrive late (unreliable, sequenced). ENet
// does the resending, ordering, fragmenting and timeouts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vellmora {

enum class Channel : uint8_t { Reliable = 0, Poses = 1 };

// A connection's handle, never reused within a Host.
using PeerHandle = uint32_t;
// A client Host's one peer, the server it connects to.
inline constexpr PeerHandle SERVER_PEER = 1;

struct NetEvent {
    enum class Kind { Connected, Received, Disconnected } kind;
    PeerHandle peer = 0;
    Channel channel = Channel::Reliable;
    std::vector<uint8_t> data;  // Received only
};

// The host's traffic so far, as UDP payload bytes (ENet's headers, resends and
// acknowledgements included).
struct Traffic {
    uint64_t bytes_sent = 0, bytes_received = 0;
};

class Host {
public:
    // A server on `port` (0: one the system picks; see port()) of every local
    // address, or of `bind_address` when given, with room for `max_peers`.
    static Result<Host> listen(uint16_t port, size_t max_peers, const std::string& bind_address = {});
    // A client that starts connecting to `server`:`port`; the Connected event
    // (or Disconnected, on failure) follows from service().
    static Result<Host> connect(const std::string& server, uint16_t port);

    Host(Host&&) noexcept;
    Host& operator=(Host&&) noexcept;
    ~Host();

    uint16_t port() const;

    // Waits up to `timeout_ms` for the next event; nullopt when none came. Sends
    // what was queued as a side effect.
    std::optional<NetEvent> service(uint32_t timeout_ms);
    // Queues a packet; it leaves at the next service() or flush().
    void send(PeerHandle peer, Channel channel, std::span<const uint8_t> bytes);
    void flush();
    // Ends the connection once what is queued for it has been delivered; its
    // Disconnected event follows.
    void disconnect_later(PeerHandle peer);
    // Ends it at once, telling the other side without waiting for anything.
    void disconnect_now(PeerHandle peer);
    // The peer's IPv4 address (network byte order), for per-address limits.
    uint32_t address_of(PeerHandle peer) const;
    Traffic traffic() const;
    uint32_t round_trip_ms(PeerHandle peer) const;
    // How long since anything (data or the transport's own keep-alive
    // acknowledgements, every half second or so) came from the peer.
    uint32_t silent_ms(PeerHandle peer) const;
    // Of a packet from `peer` too large for one datagram, arriving now: how many
    // of its fragments are here, of how many. {0, 0} while none is on its way.
    std::pair<uint32_t, uint32_t> incoming_fragments(PeerHandle peer) const;
    bool connected(PeerHandle peer) const;

private:
    struct State;
    explicit Host(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vellmora
