// The test host as a child process, the loopback client, request octets,
// the answer reader, tshark and node runners of the end-to-end tests.
#include "e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "test_needs.h"

namespace e2e {

namespace {

// Goes negative once the deadline has passed, so callers test for <= 0 rather than for zero.
double Remaining(Clock::time_point deadline) {
    return std::chrono::duration<double>(deadline - Clock::now()).count();
}

// Goes through whole microseconds because the clock's own ticks are integral: 0.5 becomes 500000
// microseconds.
Clock::time_point After(double seconds) {
    return Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

// The two vectors must be different objects, since the insert reads from more while out may
// reallocate.
void Append(Octets* out, const Octets& more) { out->insert(out->end(), more.begin(), more.end()); }

// Version 1, then the control octet, where 0x04 marks a message that expects a reply. No network
// addresses are written, so the APDU starts right after these two octets.
Octets NPDU(bool expectingReply) {
    return Octets{0x01, static_cast<unsigned char>(expectingReply ? 0x04 : 0x00)};
}

// The APDU header is an unsegmented confirmed request (0x00), the octet for segments and APDU size
// accepted (0x05, up to 1476 octets), invoke id and service choice. Behind 4 octets of BVLL and 2
// of NPDU the invoke id lands at index 8 of the datagram, and the tests read it back from there.
Octets Confirmed(unsigned char invokeId, unsigned char service, const Octets& body) {
    Octets apdu{0x00, 0x05, invokeId, service};
    Append(&apdu, body);
    Octets npdu = NPDU(true);
    Append(&npdu, apdu);
    return BVLL(0x0A, npdu);
}

// The tag number takes the high four bits, the class bit 3 and the length the low three, so tag
// must stay below 15. Context tag 1 with one octet gives 0x19.
Octets TagHeader(unsigned tag, bool context, size_t length) {
    Octets out;
    const unsigned char cls = context ? 0x08 : 0x00;
    if (length < 5) {
        out.push_back(static_cast<unsigned char>((tag << 4) | cls | length));
    } else {
        // A 5 in the length bits says that the length is in the next octet. That form is good for
        // lengths up to 253, as 254 there announces a longer length field.
        out.push_back(static_cast<unsigned char>((tag << 4) | cls | 5));
        out.push_back(static_cast<unsigned char>(length));
    }
    return out;
}

// Shortest big-endian form, as BACnet asks for unsigned values: 1234 is 0x04D2 and gives 04 D2.
// The last octet is pushed without a test, so 0 still yields one octet.
Octets UnsignedOctets(uint32_t value) {
    Octets out;
    if (value > 0xFFFFFF) out.push_back(static_cast<unsigned char>(value >> 24));
    if (value > 0xFFFF) out.push_back(static_cast<unsigned char>(value >> 16));
    if (value > 0xFF) out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
    return out;
}

}  // namespace

// Anything that is not a hex digit is skipped, so octets may be spaced for reading. A 0x prefix
// would add its 0 as a digit, and an odd last digit is dropped.
Octets Hex(const std::string& text) {
    Octets out;
    std::string digits;
    for (char c : text)
        if (isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Lower case without separators, so two results can be compared as text and one can be searched
// for inside another.
std::string ToHex(const Octets& octets) {
    std::string out;
    // Two digits and the terminating null that snprintf writes.
    char two[3];
    for (unsigned char b : octets) {
        snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// ---- Host ----

Host::Host(const std::vector<std::string>& options, const std::string& library) {
    // Program first, then the options, and the library path as the last argument.
    std::vector<std::string> args{DVKBACNET_TEST_HOST};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(library.empty() ? std::string(DVKBACNET_LIBRARY_PATH) : library);
    // On any early return port_ stays 0, which is what Started() reports as a failed start.
    if (!Spawn(args)) return;
    const std::string port = WaitLine("port ", 20);
    // The port is stored after this wait, so Started() is true only for a host that has also said
    // it is ready.
    if (WaitLine("ready", 20).empty()) return;
    // This line may be missing, hence the short wait and no failure: announce_ is then empty. The
    // 9 below is the length of the prefix with its space.
    const std::string announce = WaitLine("announce ", 1);
    announce_ = announce.size() > 9 ? announce.substr(9) : "";
    port_ = static_cast<unsigned short>(std::atoi(port.c_str() + 5));
}

// The unnamed bool just separates this overload from the public one, which also takes a list of
// strings first. Such a program owes a port line but no ready line.
Host::Host(const std::vector<std::string>& command, bool) {
    if (!Spawn(command)) return;
    const std::string port = WaitLine("port ", 20);
    if (!port.empty()) port_ = static_cast<unsigned short>(std::atoi(port.c_str() + 5));
}

// std::make_unique cannot reach the private constructor, so new is used here. The result is
// non-null even when the program failed to start, so check Started().
std::unique_ptr<Host> Host::Program(const std::vector<std::string>& command) {
    return std::unique_ptr<Host>(new Host(command, true));
}

// Makes two pipes and forks: the child's output goes to out, its input comes from in. A program
// that cannot be executed still gives true here. It shows as the end of its output, on which
// WaitLine gives up early, and as exit status 127.
bool Host::Spawn(const std::vector<std::string>& args) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(in[0], STDIN_FILENO);
        // Once duplicated, the originals must go. If the child kept in[1], it would hold its own
        // input open and not see the end of file that Stop() relies on.
        close(out[0]);
        close(out[1]);
        close(in[0]);
        close(in[1]);
        // execvp wants a null-terminated array of mutable pointers. They point into args, which
        // lives until the process image is replaced.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // _exit leaves out the exit handlers and the flushing of stdio buffers, both of which are
        // copies belonging to the test process.
        _exit(127);
    }
    // The parent must drop its copy of the write end, or reading would not report end of file
    // after the host has gone.
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
    // Applies to the whole test process. Writing to a host that has ended then fails with an error
    // that Command prints, instead of killing the test run.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// After an explicit Stop() this returns at once, because pid_ is already cleared.
Host::~Host() { Stop(5); }

// Sends one line and waits for nothing. To know that the host has acted, wait for its report line
// with WaitLine. After Stop() the call does nothing.
void Host::Command(const std::string& line) {
    const std::string text = line + "\n";
    if (in_ >= 0 && write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        perror("host command");
}

// Does one poll and at most one read, then moves complete lines to lines_ and keeps the unfinished
// rest in partial_. End of file or a read error closes the pipe and sets out_ to -1, the sign for
// WaitLine and Stop that no more will come.
void Host::Pump(int timeout_ms) {
    if (out_ < 0) return;
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return;
    char buffer[65536];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) {
        close(out_);
        out_ = -1;
        return;
    }
    partial_.append(buffer, static_cast<size_t>(n));
    size_t end;
    // One read can hold several lines or part of one. From "a\nb\nc" the lines a and b are stored,
    // and c waits for its newline in the next read.
    while ((end = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, end));
        partial_.erase(0, end + 1);
    }
}

// Stored lines are searched before anything is read, and a match is not removed, so an old line
// can satisfy a new wait. To see just what follows an action, take LineCount() before it and pass
// that as from.
std::string Host::WaitLine(const std::string& prefix, double timeout_s, size_t from,
                           size_t* index) {
    const auto deadline = After(timeout_s);
    for (;;) {
        for (size_t i = from; i < lines_.size(); ++i)
            if (lines_[i].compare(0, prefix.size(), prefix) == 0) {
                if (index != nullptr) *index = i;
                return lines_[i];
            }
        const double left = Remaining(deadline);
        // Tested after the search, so lines that came with the last read before the end or the
        // deadline are still found.
        if (left <= 0 || out_ < 0) return "";
        // The added millisecond rounds up. Without it the last fraction would become a zero
        // timeout and the loop would spin.
        Pump(static_cast<int>(left * 1000) + 1);
    }
}

// Closing its input is the request to end. The output is read while waiting, since a host blocked
// on a full pipe could not exit.
int Host::Stop(double timeout_s) {
    if (pid_ <= 0) return -1;
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    const auto deadline = After(timeout_s);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Remaining(deadline) > 0) Pump(50);
    // Zero from waitpid means still running at the deadline. The second waitpid blocks, which is
    // fine after SIGKILL, and removes the zombie.
    if (done == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status = -1;
    } else if (WIFSIGNALED(status)) {
        // The shell's convention: signal 11 gives 139.
        status = 128 + WTERMSIG(status);
    } else {
        status = WEXITSTATUS(status);
    }
    while (out_ >= 0) Pump(100);
    // A second Stop() or the destructor must not wait for or kill a process id that the system may
    // have given to another process. The stored lines stay readable.
    pid_ = -1;
    return status;
}

// ---- Client ----

Client::Client() {
    // The address is bound with port 0, so the kernel picks a free one and getsockname reads it
    // back. If any step fails, port_ stays 0.
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof own;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&own), &length) == 0)
        port_ = ntohs(own.sin_port);
}

Client::~Client() {
    if (fd_ >= 0) close(fd_);
}

// A failed send is only printed; the test notices it by the answer that does not come.
void Client::Send(unsigned short port, const Octets& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0)
        perror("client send");
}

Octets Client::Receive(double timeout_s) {
    return ReceiveMatching(timeout_s, [](const Octets&) { return true; });
}

// Rejected datagrams are gone for later calls too, so the order in which a test waits for things
// matters. An empty result means timeout: zero-length datagrams are skipped and cannot be mistaken
// for it.
Octets Client::ReceiveMatching(double timeout_s, const std::function<bool(const Octets&)>& accept) {
    const auto deadline = After(timeout_s);
    for (;;) {
        const double left = Remaining(deadline);
        if (left <= 0) return {};
        pollfd fd{fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline test instead of ending the
        // wait.
        if (poll(&fd, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        // Larger than a BACnet/IP datagram, which is at most 1497 octets, so nothing valid is cut.
        unsigned char buffer[2048];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        Octets datagram(buffer, buffer + n);
        if (accept(datagram)) return datagram;
    }
}

// ---- requests ----

Octets BVLL(unsigned char function, const Octets& npduAndApdu) {
    // The length field counts its own four-octet header: a Who-Is of 4 octets gives 81 0B 00 08.
    const size_t total = npduAndApdu.size() + 4;
    Octets out{0x81, function, static_cast<unsigned char>(total >> 8),
               static_cast<unsigned char>(total)};
    Append(&out, npduAndApdu);
    return out;
}

// The flag changes the BVLL function alone, 0x0B for a broadcast and 0x0A for a unicast. Send()
// goes to loopback in both cases.
Octets WhoIs(bool broadcast) {
    return BVLL(broadcast ? 0x0B : 0x0A, Octets{0x01, 0x00, 0x10, 0x08});
}

// The limits follow as context tags 0 and 1. For 1234 to 1234 the added octets are 0A 04 D2 1A 04
// D2.
Octets WhoIs(unsigned low, unsigned high, bool broadcast) {
    Octets body{0x01, 0x00, 0x10, 0x08};
    Append(&body, ContextUnsigned(0, low));
    Append(&body, ContextUnsigned(1, high));
    return BVLL(broadcast ? 0x0B : 0x0A, body);
}

// Tag 1 with value 85 gives 19 55.
Octets ContextUnsigned(unsigned tag, uint32_t value) {
    const Octets data = UnsignedOctets(value);
    Octets out = TagHeader(tag, true, data.size());
    Append(&out, data);
    return out;
}

// Ten bits of type over 22 bits of instance: device 1234 becomes 02 00 04 D2, after 0C for tag 0.
// The mask keeps an instance above 4194303 from running into the type.
Octets ContextObject(unsigned tag, unsigned type, unsigned instance) {
    const uint32_t id = (static_cast<uint32_t>(type) << 22) | (instance & 0x3FFFFF);
    return Octets{static_cast<unsigned char>((tag << 4) | 0x0C),
                  static_cast<unsigned char>(id >> 24), static_cast<unsigned char>(id >> 16),
                  static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)};
}

// A negative arrayIndex leaves the index out. Zero is sent, as it asks for the number of elements.
Octets ReadProperty(unsigned char invokeId, unsigned type, unsigned instance, unsigned property,
                    int arrayIndex) {
    Octets body = ContextObject(0, type, instance);
    Append(&body, ContextUnsigned(1, property));
    if (arrayIndex >= 0) Append(&body, ContextUnsigned(2, static_cast<uint32_t>(arrayIndex)));
    return Confirmed(invokeId, 12, body);
}

Octets ReadPropertyMultiple(unsigned char invokeId, unsigned type, unsigned instance,
                            const std::vector<unsigned>& properties) {
    Octets body = ContextObject(0, type, instance);
    // 1E and 1F open and close context tag 1, the list of property references. One object is asked
    // per request.
    body.push_back(0x1E);
    for (unsigned p : properties) Append(&body, ContextUnsigned(0, p));
    body.push_back(0x1F);
    return Confirmed(invokeId, 14, body);
}

// The order is that of the tag numbers: object 0, property 1, index 2, value between opening and
// closing 3, priority 4. A priority of 0 or above is encoded unchecked, so tests can send 0 or 17
// on purpose.
Octets WriteProperty(unsigned char invokeId, unsigned type, unsigned instance, unsigned property,
                     const Octets& value, int priority, int arrayIndex) {
    Octets body = ContextObject(0, type, instance);
    Append(&body, ContextUnsigned(1, property));
    if (arrayIndex >= 0) Append(&body, ContextUnsigned(2, static_cast<uint32_t>(arrayIndex)));
    body.push_back(0x3E);
    Append(&body, value);
    body.push_back(0x3F);
    if (priority >= 0) Append(&body, ContextUnsigned(4, static_cast<uint32_t>(priority)));
    return Confirmed(invokeId, 15, body);
}

// A negative confirmed or lifetime leaves that field out. By the standard, a request without both
// cancels the subscription.
Octets SubscribeCOV(unsigned char invokeId, unsigned processId, unsigned type, unsigned instance,
                    int confirmed, int lifetime) {
    Octets body = ContextUnsigned(0, processId);
    Append(&body, ContextObject(1, type, instance));
    if (confirmed >= 0) {
        // Context tag 2 with length 1. A context-tagged BOOLEAN has its value in an octet of its
        // own, unlike the application-tagged one that Tags() handles.
        body.push_back(0x29);
        body.push_back(static_cast<unsigned char>(confirmed));
    }
    if (lifetime >= 0) Append(&body, ContextUnsigned(3, static_cast<uint32_t>(lifetime)));
    return Confirmed(invokeId, 5, body);
}

// Application tag 4 with four octets, the IEEE single in big-endian order: 21.5 gives 44 41 AC 00
// 00. Copying the bits avoids reading a float through an integer pointer.
Octets ApplicationReal(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return Octets{0x44, static_cast<unsigned char>(bits >> 24),
                  static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 8),
                  static_cast<unsigned char>(bits)};
}

Octets ApplicationUnsigned(uint32_t value) {
    const Octets data = UnsignedOctets(value);
    Octets out = TagHeader(2, false, data.size());
    Append(&out, data);
    return out;
}

Octets ApplicationEnumerated(uint32_t value) {
    const Octets data = UnsignedOctets(value);
    Octets out = TagHeader(9, false, data.size());
    Append(&out, data);
    return out;
}

// ---- answers ----

Octets APDU(const Octets& d) {
    // The BVLL header is skipped when the first octet is 0x81, so a bare NPDU is accepted as well.
    // Its length field is not compared with the size.
    size_t at = 0;
    if (d.size() >= 4 && d[0] == 0x81) at = 4;
    if (d.size() < at + 2 || d[at] != 0x01) return {};
    const unsigned char control = d[at + 1];
    at += 2;
    // Destination: two octets of network, one of address length, then the address. The source
    // below has the same form.
    if (control & 0x20) {
        if (d.size() < at + 3) return {};
        at += 3 + d[at + 2];
    }
    if (control & 0x08) {
        if (d.size() < at + 3) return {};
        at += 3 + d[at + 2];
    }
    // The hop count is there only with a destination, and it comes after both addresses. In the
    // I-Am 01 20 FF FF 00 FF 10 this steps over the second-to-last octet shown, FF.
    if (control & 0x20) at += 1;
    // Bit 0x80 marks a network layer message, which holds no APDU. The second test catches an
    // address length that runs past the end.
    if ((control & 0x80) || at > d.size()) return {};
    return Octets(d.begin() + static_cast<long>(at), d.end());
}

// Flat list, with nesting left to the callers. Tags are appended without clearing the vector, and
// those read before an error stay in it. Empty input is true with no tags.
bool Tags(const Octets& o, std::vector<Tag>* tags) {
    size_t at = 0;
    while (at < o.size()) {
        Tag t;
        const unsigned char first = o[at++];
        t.number = first >> 4;
        t.context = (first & 0x08) != 0;
        unsigned lvt = first & 0x07;
        // 15 is an escape: the real tag number is in the next octet.
        if (t.number == 15) {
            if (at >= o.size()) return false;
            t.number = o[at++];
        }
        // The values 6 and 7 mean opening and closing just for context tags, and no contents
        // follow them.
        if (t.context && lvt == 6) {
            t.opening = true;
        } else if (t.context && lvt == 7) {
            t.closing = true;
        } else {
            size_t length = lvt;
            if (!t.context && t.number == 1) {
                length = 0;  // BOOLEAN: the value sits in lvt
                t.data.push_back(static_cast<unsigned char>(lvt));
            } else if (lvt == 5) {
                if (at >= o.size()) return false;
                length = o[at++];
                // 254 says that the length is in the two octets that follow: FE 01 00 means 256.
                if (length == 254) {
                    if (at + 2 > o.size()) return false;
                    length = static_cast<size_t>(o[at] << 8 | o[at + 1]);
                    at += 2;
                }
            }
            // Checked before copying, so a length past the end fails without reading beyond the
            // octets.
            if (at + length > o.size()) return false;
            t.data.insert(t.data.end(), o.begin() + static_cast<long>(at),
                          o.begin() + static_cast<long>(at + length));
            at += length;
        }
        tags->push_back(t);
    }
    return true;
}

// Big-endian. No octets give 0, and of more than four the last four remain.
uint32_t Unsigned(const Octets& data) {
    uint32_t v = 0;
    for (unsigned char b : data) v = v << 8 | b;
    return v;
}

float Real(const Octets& data) {
    const uint32_t bits = Unsigned(data);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The class and code follow the three octets of PDU type, invoke id and service. Reject and Abort
// are other PDU types and so give {-1,-1} too.
ErrorPair ErrorOf(const Octets& apdu) {
    ErrorPair pair;
    std::vector<Tag> tags;
    if (apdu.size() < 3 || (apdu[0] >> 4) != 5 ||
        !Tags(Octets(apdu.begin() + 3, apdu.end()), &tags) || tags.size() < 2)
        return pair;
    pair.errorClass = static_cast<int>(Unsigned(tags[0].data));
    pair.errorCode = static_cast<int>(Unsigned(tags[1].data));
    return pair;
}

// Appends to value. False also when closing tag 3 is missing, and then value may already hold some
// tags.
bool ReadPropertyValue(const Octets& apdu, std::vector<Tag>* value) {
    std::vector<Tag> tags;
    if (apdu.size() < 3 || (apdu[0] >> 4) != 3 || apdu[2] != 12 ||
        !Tags(Octets(apdu.begin() + 3, apdu.end()), &tags))
        return false;
    bool inside = false;
    int depth = 0;
    for (const Tag& t : tags) {
        if (!inside) {
            if (t.context && t.opening && t.number == 3) inside = true;
            continue;
        }
        // Tested before depth changes, so a nested pair with the number 3 inside the value does
        // not end it.
        if (t.context && t.closing && depth == 0 && t.number == 3) return true;
        if (t.opening) ++depth;
        if (t.closing) --depth;
        value->push_back(t);
    }
    return false;
}

// Walks the flat tag list: context 0 sets the current object, context 2 starts an element for it,
// and the brackets of the result list are stepped over.
bool ReadPropertyMultipleResults(const Octets& apdu, std::vector<RPMElement>* elements) {
    std::vector<Tag> tags;
    if (apdu.size() < 3 || (apdu[0] >> 4) != 3 || apdu[2] != 14 ||
        !Tags(Octets(apdu.begin() + 3, apdu.end()), &tags))
        return false;
    unsigned type = 0, instance = 0;
    size_t i = 0;
    while (i < tags.size()) {
        const Tag& t = tags[i];
        if (t.context && t.number == 0 && !t.opening && !t.closing && t.data.size() == 4) {
            const uint32_t id = Unsigned(t.data);
            type = id >> 22;
            instance = id & 0x3FFFFF;
            ++i;
            continue;
        }
        if (t.context && t.number == 2 && !t.opening && !t.closing) {
            RPMElement e;
            e.type = type;
            e.instance = instance;
            e.property = Unsigned(t.data);
            ++i;
            if (i < tags.size() && tags[i].context && tags[i].number == 3 && !tags[i].opening)
                ++i;  // array index
            if (i >= tags.size() || !tags[i].opening) return false;
            // Opening tag 4 holds a value, opening tag 5 an error class and code. The closing tag
            // has to carry the same number.
            e.error = tags[i].number == 5;
            const unsigned frame = tags[i].number;
            int depth = 0;
            for (++i; i < tags.size(); ++i) {
                if (tags[i].closing && depth == 0 && tags[i].number == frame) break;
                if (tags[i].opening) ++depth;
                if (tags[i].closing) --depth;
                e.value.push_back(tags[i]);
            }
            if (i >= tags.size()) return false;
            ++i;
            elements->push_back(e);
            continue;
        }
        ++i;  // opening/closing 1
    }
    return true;
}

// Nothing here empties it, so tests in one process see the sends of earlier ones unless they clear
// it.
std::vector<Sent> g_sent;

// The octets are copied, so an entry stays valid whatever the caller does with its buffers. A null
// destination is recorded as empty, and each send is reported as successful.
bool RecordSend(void*, const unsigned char* destination, unsigned char destinationLength,
                unsigned char* message, unsigned short length, bool broadcast) {
    g_sent.push_back(Sent{
        destination != nullptr ? Octets(destination, destination + destinationLength) : Octets(),
        Octets(message, message + length), broadcast});
    return true;
}

// ---- tshark and node ----

namespace {

// Collects standard output; a command that wants its error output too must redirect it. The status
// is -1 when the command could not be run or did not exit normally.
std::string Shell(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int rc = pclose(pipe);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// command -v is part of the shell, which is why this goes through Shell().
bool Installed(const std::string& tool) {
    int status = 0;
    Shell("command -v " + tool + " >/dev/null 2>&1", &status);
    return status == 0;
}

}  // namespace

bool HaveTshark() {
    return kest_test::needed(Installed("tshark") && Installed("text2pcap"),
                             "tshark and text2pcap, which decode the exchanged datagrams");
}

std::string TsharkDecode(const std::vector<Octets>& datagrams) {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char dir[] = "/tmp/facade_tshark_XXXXXX";
    if (mkdtemp(dir) == nullptr) return "";
    const std::string dump = std::string(dir) + "/frames.txt";
    const std::string pcap = std::string(dir) + "/frames.pcap";
    {
        // The stream lives in a block of its own: its end flushes and closes the file before
        // text2pcap reads it.
        std::ofstream out(dump);
        for (const Octets& d : datagrams) {
            for (size_t i = 0; i < d.size(); ++i) {
                if (i % 16 == 0) {
                    char offset[32];
                    snprintf(offset, sizeof offset, "%s%06zx", i == 0 ? "" : "\n", i);
                    out << offset;
                }
                char two[4];
                snprintf(two, sizeof two, " %02x", d[i]);
                out << two;
            }
            out << "\n";
        }
    }
    int status = 0;
    // The dump has no lower headers, so -u adds made-up ones. 47808 is the BACnet/IP port, by
    // which tshark picks its decoder.
    Shell("text2pcap -q -u 47808,47808 " + dump + " " + pcap + " 2>&1", &status);
    std::string decoded =
        status == 0 ? Shell("tshark -r " + pcap + " -V 2>/dev/null", &status) : "";
    // Runs whether or not the decoding worked. The status it overwrites is no longer needed.
    Shell("rm -rf " + std::string(dir), &status);
    return decoded;
}

// Both packages must be there, as one path is returned for the two.
std::string PeerModules() {
    if (!Installed("node")) return "";
    const std::string modules = std::string(DVKBACNET_PEER_DIR) + "/node_modules";
    std::ifstream probe(modules + "/@bacnet-js/client/package.json");
    std::ifstream probe2(modules + "/node-bacnet/package.json");
    return probe.good() && probe2.good() ? modules : "";
}

// The module folder goes to the script through the environment. Arguments are put in single quotes
// for the shell, so they must not contain one. Error output is mixed into the result, which shows
// why a script failed.
std::string RunNode(const std::string& script, const std::vector<std::string>& args, int* status) {
    std::string command = "BACNET_PEER_MODULES='" + PeerModules() + "' node '" +
                          std::string(DVKBACNET_FACADE_TESTS_DIR) + "/" + script + "'";
    for (const auto& a : args) command += " '" + a + "'";
    return Shell(command + " 2>&1", status);
}

}  // namespace e2e
