#pragma once
// The outside face of libmediahost.so: plain C functions with one-byte boolean results, looked
// up by name by the programs that load the library. MDHSetConvertFLVAnsyc alone keeps C++
// linkage and is found under its decorated name. Every function may be called from any thread;
// MDHInit blocks its caller while the server runs.

#include <wchar.h>

#include "ContentProvider.h"

#define MDH_EXPORT __attribute__((visibility("default")))

extern "C" {
// Runs the server on the port until MDHShutdown; true at once when one already runs, false
// when the port cannot be used.
MDH_EXPORT bool MDHInit(int port);
// Clears the file table and stops the server; always true.
MDH_EXPORT bool MDHShutdown();
// Registers a local file. urlInOut (at least 64 bytes): kept when it begins with '/', else the
// generated "/streaming/<number><ext>" is written into it. False when the table is full.
MDH_EXPORT bool MDHRegisterW(const wchar_t* filePath, char* urlInOut);
// The same for a UTF-8 path.
MDH_EXPORT bool MDHRegister(const char* filePath, char* urlInOut);
// Drops one registration of the path (the slot with the lowest index); false when none.
MDH_EXPORT bool MDHDeregisterW(const wchar_t* filePath);
MDH_EXPORT bool MDHDeregister(const char* filePath);
// Frees the slot serving the URL path (exact, case-sensitive); false when none.
MDH_EXPORT bool MDHDeregisterByURL(const char* url);
// The provider is borrowed: it must outlive its registration.
MDH_EXPORT bool MDHRegisterContentProvider(ContentProvider* provider, char* urlInOut);
MDH_EXPORT bool MDHDeregisterContentProvider(ContentProvider* provider);
// Our addition beside the classic functions: the machines the server answers. Until one is
// named every machine is answered (callers that never name one work as before); once a caller
// names the peer it hands a URL to (dotted IPv4 text, e.g. the receiver or a renderer), only the
// named peers and this machine (loopback, or the address it reached the server at) are answered,
// any other gets 403, until MDHShutdown. False for text that is not an IPv4 address or when 256
// peers are named already.
MDH_EXPORT bool MDHAllowPeer(const char* address);
// Drops a named peer; the server stays closed to unnamed machines. False when it was not named.
MDH_EXPORT bool MDHDisallowPeer(const char* address);
// Low 32 bits of the file position reached by the transfer now running from the first slot
// with that path; -1 when the path is not registered.
MDH_EXPORT int MDHGetFileTransferProgress(const wchar_t* filePath);
MDH_EXPORT bool MDHInitFinished();
MDH_EXPORT bool MDHShutdownFinished();
// Lists the MKV's tracks with the muxer, writes its profile and starts the remux into
// outputPath without waiting. 0 when the muxer was started, else a negative code (a path that
// cannot be handed over, no H.264 track, the muxer cannot run, ...).
MDH_EXPORT int MDHRemuxMKV(const wchar_t* mkvPath, const wchar_t* outputPath,
                           const wchar_t* muxerPath);
// Terminates the muxer started by MDHRemuxMKV; always 0.
MDH_EXPORT int MDHStopRemuxMKV();
}

// Stores the convert-FLV flag (read by nothing).
MDH_EXPORT void MDHSetConvertFLVAnsyc(bool convert);
