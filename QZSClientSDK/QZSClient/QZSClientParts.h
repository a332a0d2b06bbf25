#pragma once
// The facade's members whose types belong to the protocol engine, the command and image channels
// and the streams, with the headers of those parts: only the facade's own sources include this,
// so a user of QZSClient.h reads none of them.

#include "CmdClient.h"
#include "CmdClientAdaptor.h"
#include "DeviceCapRecord.h"
#include "IBClientAdaptor.h"
#include "PointerTracker.h"
#include "QZSClient.h"
#include "VideoFileStream.h"
#include "VideoScreenStream.h"
#include "beamora/net/Ipv4Address.h"

struct QZSClient::Parts {
  beamora::net::SocketAddress localAddress;  // guarded by apiLock_
  DeviceCapRecord capRecord;                 // written under apiLock_ at login
  PointerTracker pointer;                    // dispatcher thread only
  VideoFileStream fileStream;                // media file state, guarded by apiLock_
  VideoScreenStream screenStream;            // guarded by apiLock_
};
