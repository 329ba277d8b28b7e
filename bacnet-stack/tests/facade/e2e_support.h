// Helpers of the end-to-end tests: the test host as a child process (its
// report lines on a pipe, commands on its input), a loopback UDP client,
// the requests the tests send as octets, and a small independent reader of
// the answers' tags.  Every wait polls for a condition until a deadline.
#ifndef DVKBACNET_TESTS_FACADE_E2E_SUPPORT_H
#define DVKBACNET_TESTS_FACADE_E2E_SUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

using Octets = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

Octets Hex(const std::string& text);
std::string ToHex(const Octets& octets);

// The test host, started with the library and the given options.
class Host {
  public:
    explicit Host(const std::vector<std::string>& options, const std::string& library = "");
    // Another program that reports "port <n>" first (the npm device),
    // found on PATH; Started() once it has.
    static std::unique_ptr<Host> Program(const std::vector<std::string>& command);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool Started() const { return port_ != 0; }
    unsigned short Port() const { return port_; }
    const std::string& Announce() const { return announce_; }
    void Command(const std::string& line);
    // The first report line from index `from` on that starts with prefix;
    // "" when none came within timeout.  *index gets its position.
    std::string WaitLine(const std::string& prefix, double timeout_s, size_t from = 0,
                         size_t* index = nullptr);
    size_t LineCount() const { return lines_.size(); }
    std::vector<std::string> Lines() const { return lines_; }
    // Closes the host's input and waits for it; its exit status (-1 when it
    // had to be killed, 128 + n for signal n).
    int Stop(double timeout_s = 10);

  private:
    // A program that is not the test host.
    Host(const std::vector<std::string>& command, bool);
    bool Spawn(const std::vector<std::string>& args);
    void Pump(int timeout_ms);

    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    unsigned short port_ = 0;
    std::string announce_;
    std::string partial_;
    std::vector<std::string> lines_;
};

// A UDP socket on 127.0.0.1 with a free port of its own.
class Client {
  public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    unsigned short Port() const { return port_; }
    void Send(unsigned short port, const Octets& datagram);
    // The next datagram within timeout, empty when none.
    Octets Receive(double timeout_s);
    // The next datagram for which accept is true (others dropped).
    Octets ReceiveMatching(double timeout_s, const std::function<bool(const Octets&)>& accept);

  private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

// ---- requests (BACnet/IP, Original-Unicast-NPDU unless said) ----
Octets BVLL(unsigned char function, const Octets& npduAndApdu);
Octets WhoIs(bool broadcast = true);
Octets WhoIs(unsigned low, unsigned high, bool broadcast = true);
// Tags of object identifiers and unsigned values, context class.
Octets ContextUnsigned(unsigned tag, uint32_t value);
Octets ContextObject(unsigned tag, unsigned type, unsigned instance);
Octets ReadProperty(unsigned char invokeId, unsigned type, unsigned instance, unsigned property,
                    int arrayIndex = -1);
Octets ReadPropertyMultiple(unsigned char invokeId, unsigned type, unsigned instance,
                            const std::vector<unsigned>& properties);
// value: application-tagged octets; priority -1 for none.
Octets WriteProperty(unsigned char invokeId, unsigned type, unsigned instance, unsigned property,
                     const Octets& value, int priority = -1, int arrayIndex = -1);
Octets SubscribeCOV(unsigned char invokeId, unsigned processId, unsigned type, unsigned instance,
                    int confirmed = 0, int lifetime = -1);
Octets ApplicationReal(float value);
Octets ApplicationUnsigned(uint32_t value);
Octets ApplicationEnumerated(uint32_t value);

// ---- answers ----
struct Tag {
    unsigned number = 0;
    bool context = false;
    bool opening = false;
    bool closing = false;
    Octets data;  // contents of a primitive tag
};
// The APDU of a BACnet/IP datagram (after BVLL and NPDU); empty when the
// headers do not parse.
Octets APDU(const Octets& datagram);
// All tags of octets (opening/closing included); false when malformed.
bool Tags(const Octets& octets, std::vector<Tag>* tags);
uint32_t Unsigned(const Octets& data);
float Real(const Octets& data);

struct ErrorPair {
    int errorClass = -1;
    int errorCode = -1;
};
// The class and code of an Error PDU (type 5), {-1,-1} otherwise.
ErrorPair ErrorOf(const Octets& apdu);
// The value tags of a ReadProperty-ACK (between opening and closing 3).
bool ReadPropertyValue(const Octets& apdu, std::vector<Tag>* value);
// RPM ACK: (object type, instance, property, is-error, value or error tags).
struct RPMElement {
    unsigned type = 0;
    unsigned instance = 0;
    unsigned property = 0;
    bool error = false;
    std::vector<Tag> value;
};
bool ReadPropertyMultipleResults(const Octets& apdu, std::vector<RPMElement>* elements);

// What a library sender got, for the in-process tests: RecordSend is a
// SendMessageCallback that appends to g_sent.
struct Sent {
    Octets destination;
    Octets message;
    bool broadcast;
};
extern std::vector<Sent> g_sent;
bool RecordSend(void* context, const unsigned char* destination, unsigned char destinationLength,
                unsigned char* message, unsigned short length, bool broadcast);

// True when tshark and text2pcap exist; their absence fails the running
// test where the run must be complete (test_needs.h).
bool HaveTshark();
// tshark's verbose decoding of the datagrams (UDP port 47808 both ways).
std::string TsharkDecode(const std::vector<Octets>& datagrams);

// The folder of the npm peers' node_modules, "" when node or the modules
// are missing.
std::string PeerModules();
// Runs a node script of tests/facade with arguments; its standard output.
std::string RunNode(const std::string& script, const std::vector<std::string>& args, int* status);

}  // namespace e2e

#endif
