#pragma once
// Real sockets on 127.0.0.1 for the socket tests: a listener on a free port, a connected pair,
// and a port that refuses connections.

#include <gtest/gtest.h>

#include "beamora/net/Socket.h"

namespace beamora::net::testing {

// A TCP listener on 127.0.0.1 with a port the system chose.
inline Socket Listener(SocketAddress* address) {
  Socket listener = Socket::Create(SocketType::kTcp);
  EXPECT_TRUE(listener.valid());
  EXPECT_EQ(listener.Bind({kLoopbackAddress, 0}), 0);
  EXPECT_EQ(listener.Listen(8), 0);
  EXPECT_EQ(listener.LocalAddress(address), 0);
  return listener;
}

// A connected TCP pair over loopback: *client and *server.
inline void ConnectedPair(Socket* client, Socket* server) {
  SocketAddress address;
  Socket listener = Listener(&address);
  *client = Socket::Create(SocketType::kTcp);
  ASSERT_EQ(client->Connect(address), 0);
  ASSERT_EQ(listener.Accept(server), 0);
}

// A loopback address whose port is bound but not listening, so a connect to it is refused.
// The holder keeps the port from being taken by anyone else while the test runs.
inline SocketAddress RefusingAddress(Socket* holder) {
  *holder = Socket::Create(SocketType::kTcp);
  SocketAddress address;
  EXPECT_EQ(holder->Bind({kLoopbackAddress, 0}), 0);
  EXPECT_EQ(holder->LocalAddress(&address), 0);
  return address;
}

// A UDP socket bound to a free loopback port; *address gets that port.
inline Socket BoundUdp(SocketAddress* address) {
  Socket socket = Socket::Create(SocketType::kUdp);
  EXPECT_TRUE(socket.valid());
  EXPECT_EQ(socket.Bind({kLoopbackAddress, 0}), 0);
  EXPECT_EQ(socket.LocalAddress(address), 0);
  return socket;
}

}  // namespace beamora::net::testing
