// bacnet-probe's commands for the application, network and link layers:
// the decode kinds apdu, npdu, bvll and datagram, and "build", which runs a
// builder of a fresh CBACnetAPIClient (or a link-layer helper).
#ifndef DVKBACNET_TESTS_PROBE_PROBE_LINK_H
#define DVKBACNET_TESTS_PROBE_PROBE_LINK_H

#include <string>
#include <vector>

namespace probe {

using HexParser = bool (*)(const char* text, std::vector<unsigned char>* out);
using RecordText = std::string (*)();

// The exit status when argv is one of these commands, else -1.
int RunLinkCommand(int argc, char** argv, HexParser parseHex, RecordText record);

}  // namespace probe

#endif
