// How the stand-in's HTTP side hands an accepted WebSocket upgrade to the WebSocket side. Only
// the stand-in itself includes this.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <string>
#include <string_view>

#include "testing/stand_in_websocket.h"

namespace zelk::testing {

// Answers the upgrade (101 with the accept key derived from the client's key) on the socket,
// then serves WebSocket frames on it. Bytes the HTTP side read beyond the request come along in
// already_read. Call on the service's I/O thread.
void AcceptStandInWebSocket(StandInWebSockets& sockets, boost::asio::ip::tcp::socket socket,
                            std::string already_read, std::string_view client_key);
// The same over a TLS connection whose handshake is done.
void AcceptStandInWebSocket(StandInWebSockets& sockets,
                            boost::beast::ssl_stream<boost::beast::tcp_stream> stream,
                            std::string already_read, std::string_view client_key);

}  // namespace zelk::testing
