/* A small host of libDVKBACnetAPI_Android_Release for the end-to-end tests.
 *
 * It loads the library with dlopen (path from argv[1], else from the
 * environment setting DVK_BACNET_LIBRARY), makes the gateway's set-up calls
 * (network, device, sender, one object per point, writable analog-value
 * and binary-value present-values, an I-Am), answers the getters and
 * setters from the point table below and serves BACnet/IP on a loopback UDP
 * port.  Broadcast answers go to the requester; every datagram sent is
 * reported on standard output:
 *
 *   port <n>                       the bound UDP port
 *   announce <hex>                 the set-up I-Am (not sent)
 *   ready                          set-up done
 *   tx <ip>:<port> broadcast=<0|1> <hex>
 *   rx <length>                    a datagram handed to the library
 *   write <type> <instance> <property> priority=<p> value=<v>
 *   cov <rc>                       result of BACnetAPI_UpdateCOVSubscription
 *
 * Commands on standard input, one a line:
 *   set <type> <instance> <value>  change a point, then UpdateCOVSubscription
 *   writes ok|refuse|code <n>      how the setters answer
 *   send <ip> <port> <request>     build a client request with the library's
 *                                  builders and send it there (below)
 *   quit
 *
 * Client mode (-c): the seven client notifications are registered and
 * every received datagram is handed over with an XML buffer; each
 * notification is reported:
 *   built <hex>                    a request built by "send"
 *   notify xml <length>
 *   notify iam net=<n> src=<ip:port> instance=<i> vendor=<v> maxapdu=<m> seg=<s>
 *   notify read net=<n> id=<i> service=<12|14> object=<t>,<i> property=<p> index=<i>/<0|1>
 * xml=<xml> notify ack id=<i> net=<n> service=<s> notify error id=<i> net=<n> service=<s> class=<c>
 * code=<c> notify reject id=<i> net=<n> reason=<r> notify abort id=<i> net=<n> server=<0|1>
 * reason=<r> Requests of "send" (network and mac first, as the builders take them): whois N M low
 * high | read N M type inst prop | readindex N M type inst prop index use rpm N M type inst prop |
 * writereal|writeenum|writeuint|writeint N M type inst prop prio value writestring N M type inst
 * prop prio text | subscribe N M type inst process lifetime cancel N M type inst process | foreign
 * ttl (the destination is the BBMD)
 *
 * Options: -p port (0: any free port), -n network, -d device instance
 * (repeatable: several devices, the points registered with each),
 * -c (client mode),
 * -o key=value (BACnetAPI_UpdateOption before the set-up, repeatable),
 * -a (also an analog-output with a priority array), -r n (the device's
 * number-of-APDU-retries), -t tick milliseconds, -q (no tx and rx lines).
 * Loopback only: the socket is bound to 127.0.0.1. */
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bacnet_api.h"

/* Runs a BACnet server, or with -c also a client, around a library opened at run time. main parses
   the options, loads the library, binds the socket, registers the callbacks, then the devices and
   their points, and only then enters a poll loop. Datagrams go from the socket to
   BACnetAPI_ProcessMessage, the get_ and set_ callbacks serve values from the point table, and
   send_datagram carries messages out through the same socket. Lines on standard input change
   points and write behaviour or send requests. The state is held in file-level variables without a
   lock; the host itself starts no thread. */
enum {
    kObjectAI = 0,
    kObjectAO = 1,
    kObjectAV = 2,
    kObjectBI = 3,
    kObjectBV = 5,
    kObjectDevice = 8
};
/* Property identifiers as BACnet numbers them. The callbacks compare the library's plain unsigned
   arguments with these, so the values are fixed by the protocol. */
enum {
    kPropRetries = 73,
    kPropMaxApdu = 62,
    kPropName = 77,
    kPropPresentValue = 85,
    kPropPriorityArray = 87
};
/* BACnet error code unknown-object, which store gives for a write to a point that is not in the
   table. */
enum { kErrorUnknownObject = 31 };

/* One row serves each object type: value is a float for binary points too, where 0 is inactive and
   1 active. A null name stands for the generated name of 512 octets. */
struct point {
    unsigned type;
    unsigned instance;
    const char* name;
    float value;
};

/* The rows are writable, since store and the "set" command change value in place. Type and
   instance together are the key and must be unique: find_point stops at the first match. With
   several devices the table is shared, so a write through one device shows in the others as well. */
static struct point points[] = {
    {kObjectAI, 0, "outlet-temperature", 61.5f},
    {kObjectAI, 1, "inlet-temperature", 48.25f},
    {kObjectAI, 2, NULL, 7.0f}, /* name of 512 octets */
    {kObjectAV, 0, "sh-setpoint", 70.0f},
    {kObjectAV, 1, "dhw-setpoint", 55.0f},
    {kObjectAV, 2, "bas-control-hw-tank-setpoint-actual", 50.0f},
    {kObjectBI, 0, "flame-detected", 1.0f},
    {kObjectBI, 1, "pump-running", 0.0f},
    {kObjectBV, 0, "bas-control-sh-thermostat-enable", 0.0f},
    {kObjectBV, 1, "bas-control-dhw-enable", 1.0f},
    {kObjectAO, 0, "modulation-output", 33.0f},
};
static const size_t kPointCount = sizeof points / sizeof points[0];

static const char* kDeviceName = "DVK Kestova Gateway";
/* The announcement and the COV updates name this instance only; the callbacks check against the
   devices list instead. */
static unsigned device_instance = 1234; /* the first device */
/* Holds up to eight instances, of which the first device_count are valid. The default 1234 stays
   only while no -d is given. */
static unsigned devices[8] = {1234};
static unsigned device_count = 1;
static bool client_mode = false;
static unsigned network_number = 0;
/* Without it find_point hides the analog-output row and main does not register it, so the object
   does not exist for a client. */
static bool with_output = false;
static bool quiet = false;    /* no tx lines (the benchmark) */
static int apdu_retries = -1; /* -1: the host gives no number-of-APDU-retries */
/* Bound once by main. Messages are sent from this socket too, so a peer sees them come from the
   port it talks to. */
static int sock = -1;

/* How store ends a write: ok changes the point, refuse returns false and leaves errorCode alone,
   code returns true with errorCode set. In the last two the point keeps its value. */
enum write_mode { kWritesOk, kWritesRefuse, kWritesCode };
static enum write_mode write_mode = kWritesOk;
/* Filled straight from the "writes" command and read only in code mode. A command without a number
   leaves the former one in place. */
static unsigned write_code = 0;

/* Priority array of analog-output 0: priorities 1-15 empty, 16 = value. */
static float ao_priorities[16];

/* The getters and setters that serve values ask this first, so a request for an instance that was
   not set up gets false. */
static bool is_device(unsigned device) {
    for (unsigned i = 0; i < device_count; ++i)
        if (devices[i] == device) return true;
    return false;
}

/* Returns a pointer into the table, not a copy, so a caller can change the point through it. An
   analog-output counts as missing unless -a was given. */
static struct point* find_point(unsigned type, unsigned instance) {
    for (size_t i = 0; i < kPointCount; ++i)
        if (points[i].type == type && points[i].instance == instance &&
            (type != kObjectAO || with_output))
            return &points[i];
    return NULL;
}

/* Writes two lowercase digits an octet and no line end; the caller finishes the line. */
static void print_hex(const unsigned char* bytes, unsigned length) {
    for (unsigned i = 0; i < length; ++i) printf("%02x", bytes[i]);
}

/* The destination is four address octets and two port octets, high octet first. An address outside
   127.x.x.x gives false before the tx line is printed. The broadcast flag is only reported: the
   datagram goes to the given address either way. */
static bool send_datagram(void* context, const unsigned char* destination,
                          unsigned char destinationLength, unsigned char* message,
                          unsigned short length, bool broadcast) {
    (void)context;
    if (message == NULL || length == 0 || destination == NULL || destinationLength != 6)
        return false;
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    /* The address octets are already in network order and are copied as they are. The port is put
       together first, BA C0 giving 47808, and then converted. */
    memcpy(&to.sin_addr.s_addr, destination, 4);
    to.sin_port = htons((uint16_t)(destination[4] << 8 | destination[5]));
    /* Loopback only: anything else is reported and not sent. */
    if (destination[0] != 127) return false;
    /* The line is printed before sendto, so it tells of the attempt and not of its success. */
    if (!quiet) {
        char address[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &to.sin_addr, address, sizeof address);
        printf("tx %s:%u broadcast=%d ", address, (unsigned)ntohs(to.sin_port), broadcast ? 1 : 0);
        print_hex(message, length);
        printf("\n");
    }
    /* A short or failed send counts as false; only the full length is a success. */
    return sendto(sock, message, length, 0, (const struct sockaddr*)&to, sizeof to) ==
           (ssize_t)length;
}

/* Serves present-values from the table and, with -a, the analog-output's whole priority array in
   one call. */
static bool get_real(unsigned type, unsigned instance, unsigned property, unsigned device,
                     float* value) {
    if (!is_device(device)) return false;
    if (type == kObjectAO && property == kPropPriorityArray && with_output) {
        /* Copies 16 floats, so for this property value must point to room for 16 and not for one.
           get_bool tells which of them are empty. */
        memcpy(value, ao_priorities, sizeof ao_priorities);
        return true;
    }
    /* Binary types get false here and are served by get_enum. The analog-output's present-value
       comes from its table row (33.0), independently of the 42.5 in its priority array. */
    if ((type != kObjectAI && type != kObjectAV && type != kObjectAO) ||
        property != kPropPresentValue)
        return false;
    const struct point* p = find_point(type, instance);
    if (p == NULL) return false;
    *value = p->value;
    return true;
}

/* Turns the float of a binary point into an unsigned. Zero, negative values and NaN all give 0,
   because converting a negative float to unsigned is undefined in C: after "set 3 0 -1" the answer
   is 0. */
static bool get_enum(unsigned type, unsigned instance, unsigned property, unsigned device,
                     unsigned* value) {
    if (!is_device(device) || (type != kObjectBI && type != kObjectBV) ||
        property != kPropPresentValue)
        return false;
    const struct point* p = find_point(type, instance);
    if (p == NULL) return false;
    *value = p->value > 0 ? (unsigned)p->value : 0;
    return true;
}

static bool get_uint(unsigned type, unsigned instance, unsigned property, unsigned device,
                     unsigned* value) {
    (void)instance;
    /* The instance is not compared; it is enough that the asking device is known and the object is
       a device. */
    if (!is_device(device) || type != kObjectDevice) return false;
    /* Without -r apdu_retries is -1, the test fails and the property ends in the false below, as
       one the host does not have. */
    if (property == kPropRetries && apdu_retries >= 0) {
        *value = (unsigned)apdu_retries;
        return true;
    }
    if (property != kPropMaxApdu) return false;
    *value = 1497;
    return true;
}

/* Partner of get_real for the priority array: true marks an empty slot. */
static bool get_bool(unsigned type, unsigned instance, unsigned property, unsigned device,
                     bool* value) {
    (void)instance;
    if (!is_device(device) || type != kObjectAO || property != kPropPriorityArray || !with_output)
        return false;
    /* Writes 16 flags. Indexes 0 to 14 are priorities 1 to 15 and empty; index 15, priority 16, is
       false and so holds a value. */
    for (int i = 0; i < 16; ++i) value[i] = i < 15;
    return true;
}

/* The text is written without a terminating zero, and length alone gives its end. The buffer must
   take 512 octets, the longest name in the table. */
static bool get_char_string(unsigned type, unsigned instance, unsigned property, unsigned device,
                            char* text, unsigned short* length) {
    if (!is_device(device) || property != kPropName) return false;
    if (type == kObjectDevice) {
        /* A device gives only its own name: device 1234 asked for the name of device 77 gets
           false, even when both are set up. The devices have the same name text. */
        if (instance != device) return false;
        *length = (unsigned short)strlen(kDeviceName);
        memcpy(text, kDeviceName, *length);
        return true;
    }
    const struct point* p = find_point(type, instance);
    if (p == NULL) return false;
    if (p->name == NULL) {
        memset(text, 'n', 512);
        *length = 512;
        return true;
    }
    *length = (unsigned short)strlen(p->name);
    memcpy(text, p->name, *length);
    return true;
}

/* The table has no bit-string property, so each request is declined and the outputs stay
   untouched. */
static bool get_bit_string(unsigned type, unsigned instance, unsigned property, unsigned device,
                           unsigned char* bits, unsigned short* count) {
    (void)type, (void)instance, (void)property, (void)device, (void)bits, (void)count;
    return false;
}

/* Common end of set_real and set_enum, which have already checked device, type and property. An
   unknown point sets errorCode and returns false without a write line. */
static bool store(unsigned type, unsigned instance, unsigned property, unsigned char priority,
                  unsigned* errorCode, float value) {
    struct point* p = find_point(type, instance);
    if (p == NULL) {
        *errorCode = kErrorUnknownObject;
        return false;
    }
    /* Printed before the mode is looked at, so a refused write is reported as well. The format %g
       drops trailing zeros: 44.5 prints as 44.5 and 0.0 as 0, and the tests match this text. */
    printf("write %u %u %u priority=%u value=%g\n", type, instance, property, priority, value);
    if (write_mode == kWritesRefuse) return false;
    /* The result is true although nothing is stored, so the code in errorCode is the only sign of
       the failure. */
    if (write_mode == kWritesCode) {
        *errorCode = write_code;
        return true;
    }
    /* The priority is reported but not kept: the last write wins whatever its priority. */
    p->value = value;
    return true;
}

/* Takes analog-value present-value only. Anything else, the analog-output of -a included, gets
   false with no write line and errorCode unchanged. */
static bool set_real(unsigned type, unsigned instance, unsigned property, unsigned device,
                     unsigned char priority, unsigned* errorCode, float value) {
    if (!is_device(device) || type != kObjectAV || property != kPropPresentValue) return false;
    return store(type, instance, property, priority, errorCode, value);
}

/* Takes binary-value present-value only and reduces the value to 0 or 1 before it is stored: a
   write of 3 is reported and kept as 1. */
static bool set_enum(unsigned type, unsigned instance, unsigned property, unsigned device,
                     unsigned char priority, unsigned* errorCode, unsigned value) {
    if (!is_device(device) || type != kObjectBV || property != kPropPresentValue) return false;
    return store(type, instance, property, priority, errorCode, value != 0 ? 1.0f : 0.0f);
}

/* Reports a relinquish for any object type and property of a known device. The table is not
   touched, so the point keeps the value last written. */
static bool set_null(unsigned type, unsigned instance, unsigned property, unsigned device,
                     unsigned char priority, unsigned* errorCode) {
    (void)errorCode;
    if (!is_device(device)) return false;
    printf("relinquish %u %u %u priority=%u\n", type, instance, property, priority);
    return true;
}

/* These types are written by hand, and dlsym returns a plain void*, so the compiler cannot compare
   them with the library. Change them together with the prototypes in the header. */
typedef unsigned (*fn_unsigned)(void);
typedef BACnetAPIReturnCode (*fn_option)(unsigned, unsigned short);
typedef BACnetAPIReturnCode (*fn_one)(unsigned);
typedef BACnetAPIReturnCode (*fn_sender)(SendMessageCallback);
typedef BACnetAPIReturnCode (*fn_object)(unsigned, unsigned, unsigned);
typedef BACnetAPIReturnCode (*fn_property_option)(unsigned, unsigned, unsigned, unsigned short,
                                                  unsigned char);
typedef BACnetAPIReturnCode (*fn_cov)(unsigned, unsigned, unsigned, unsigned);
typedef BACnetAPIReturnCode (*fn_process)(const char*, unsigned short, const unsigned char*,
                                          unsigned char, char*, unsigned short);
typedef unsigned short (*fn_iam)(unsigned short, unsigned, char*, unsigned short, unsigned);
typedef BACnetAPIReturnCode (*fn_register)(void*);

/* Set once by main; need, and the macros built on it, work only after that. */
static void* library;

/* Ends the program with status 2 when the symbol is missing, so the result is never null and
   callers use it without a check. */
static void* need(const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == NULL) {
        fprintf(stderr, "test_host: the library has no %s\n", name);
        exit(2);
    }
    return symbol;
}

#define NEED(type, name) ((type)need(name))

/* For set-up calls that later steps depend on: the first failure ends the host with status 2 and
   names the call on standard error. */
static void must(BACnetAPIReturnCode rc, const char* what) {
    if (rc != BACNETAPI_SUCCESS) {
        fprintf(stderr, "test_host: %s failed (%u)\n", what, rc);
        exit(2);
    }
}

/* Registering a function pointer through dlsym's void*: the library's
 * registration functions take typed callbacks, converted here once. */
#define REGISTER(name, callback)                                       \
    do {                                                               \
        BACnetAPIReturnCode (*fn)(__typeof__(&callback)) =             \
            (BACnetAPIReturnCode(*)(__typeof__(&callback)))need(name); \
        must(fn(&callback), name);                                     \
    } while (0)

/* ---- client mode ---- */

static void print_source(const unsigned char* source, unsigned char length) {
    if (source != NULL && length == 6)
        printf("%u.%u.%u.%u:%u", source[0], source[1], source[2], source[3],
               (unsigned)(source[4] << 8 | source[5]));
    else
        print_hex(source, source != NULL ? length : 0);
}

static void on_xml(const char* xml, unsigned short length, const unsigned char* source,
                   unsigned char sourceLength) {
    (void)xml, (void)source, (void)sourceLength;
    printf("notify xml %u\n", length);
}

/* The line has a zero= field between net= and src=, which a reader of the output must allow for. */
static void on_iam(unsigned short net, unsigned zero, const unsigned char* source,
                   unsigned char sourceLength, unsigned instance, unsigned vendor, unsigned maxApdu,
                   unsigned segmentation) {
    printf("notify iam net=%u zero=%u src=", net, zero);
    print_source(source, sourceLength);
    printf(" instance=%u vendor=%u maxapdu=%u seg=%u\n", instance, vendor, maxApdu, segmentation);
}

/* The precision in %.*s takes exactly xmlLength octets, so the text needs no terminating zero. A
   line break inside it would go out unchanged. */
static void on_read(unsigned short net, unsigned zero, const unsigned char* source,
                    unsigned char sourceLength, unsigned char invokeId, unsigned char service,
                    unsigned short type, unsigned instance, unsigned property, unsigned index,
                    bool indexed, char* xml, unsigned short xmlLength) {
    (void)source, (void)sourceLength, (void)zero;
    printf("notify read net=%u id=%u service=%u object=%u,%u property=%u index=%u/%d xml=%.*s\n",
           net, invokeId, service, type, instance, property, index, indexed ? 1 : 0, (int)xmlLength,
           xml);
}

static void on_ack(unsigned char invokeId, unsigned short net, unsigned zero,
                   const unsigned char* source, unsigned char sourceLength, unsigned service) {
    (void)zero, (void)source, (void)sourceLength;
    printf("notify ack id=%u net=%u service=%u\n", invokeId, net, service);
}

static void on_error(unsigned char invokeId, unsigned short net, unsigned zero,
                     const unsigned char* source, unsigned char sourceLength, unsigned service,
                     unsigned errorClass, unsigned errorCode) {
    (void)zero, (void)source, (void)sourceLength;
    printf("notify error id=%u net=%u service=%u class=%u code=%u\n", invokeId, net, service,
           errorClass, errorCode);
}

static void on_reject(unsigned char invokeId, unsigned short net, unsigned zero,
                      const unsigned char* source, unsigned char sourceLength, unsigned reason) {
    (void)zero, (void)source, (void)sourceLength;
    printf("notify reject id=%u net=%u reason=%u\n", invokeId, net, reason);
}

static void on_abort(unsigned char invokeId, unsigned short net, unsigned zero,
                     const unsigned char* source, unsigned char sourceLength, bool server,
                     unsigned reason) {
    (void)zero, (void)source, (void)sourceLength;
    printf("notify abort id=%u net=%u server=%d reason=%u\n", invokeId, net, server ? 1 : 0,
           reason);
}

/* Takes the type from the header's prototype, so the compiler checks the arguments of each builder
   call. The operand of __typeof__ is not evaluated and needs no linked library; the address comes
   from need, which ends the host if the builder is missing. */
#define BUILDER(name) ((__typeof__(&BACnetAPI_##name))need("BACnetAPI_" #name))

/* Builds the request of words (after "send ip port") into out; its length. */
static unsigned short build_request(char** w, int n, unsigned char* destination, char* out,
                                    unsigned short size) {
    if (n < 1) return 0;
    const char* kind = w[0];
    unsigned long a[8] = {0};
    /* The words after the kind are read as decimal, w[i] into a[i - 1]: "read 0 0 2 1 85" gives a
       = 0, 0, 2, 1, 85. A word that is not a number becomes 0, which does no harm for the text of
       writestring, taken from w[7]. */
    for (int i = 1; i < n && i <= 8; ++i) a[i - 1] = strtoul(w[i], NULL, 10);
    /* Network and mac are the first two numbers of each kind but "foreign", whose first number is
       the time to live. */
    const unsigned short net = (unsigned short)a[0];
    const unsigned mac = (unsigned)a[1];
    /* The word count includes the kind and must match exactly. A wrong count fails each comparison
       and ends in the 0 at the bottom, reported as "built none". */
    if (strcmp(kind, "whois") == 0 && n == 5)
        return BUILDER(WhoIs)(net, mac, out, size, (unsigned)a[2], (unsigned)a[3]);
    if (strcmp(kind, "read") == 0 && n == 6)
        return BUILDER(ReadProperty)(net, mac, out, size, (unsigned)a[2], (unsigned)a[3],
                                     (unsigned short)a[4]);
    if (strcmp(kind, "readindex") == 0 && n == 8)
        return BUILDER(ReadPropertyIndex)(net, mac, out, size, (unsigned)a[2], (unsigned)a[3],
                                          (unsigned short)a[4], (unsigned short)a[5], a[6] != 0);
    if (strcmp(kind, "rpm") == 0 && n == 6)
        return BUILDER(ReadPropertyMultiple)(net, mac, out, size, (unsigned)a[2], (unsigned)a[3],
                                             (unsigned short)a[4]);
    /* The value is read again from w[7], since the integer parse above would turn 44.5 into 44. */
    if (strcmp(kind, "writereal") == 0 && n == 8)
        return BUILDER(WritePropertyReal)(net, mac, out, size, (unsigned)a[2], (unsigned)a[3],
                                          (unsigned short)a[4], (unsigned char)a[5],
                                          strtof(w[7], NULL));
    if (strcmp(kind, "writeenum") == 0 && n == 8)
        return BUILDER(WritePropertyEnum)(net, mac, out, size, (unsigned)a[2], (unsigned)a[3],
                                          (unsigned short)a[4], (unsigned char)a[5],
                                          (unsigned)a[6]);
    if (strcmp(kind, "writeuint") == 0 && n == 8)
        return BUILDER(WritePropertyUINT)(net, mac, out, size, (unsigned)a[2], (unsigned)a[3],
                                          (unsigned short)a[4], (unsigned char)a[5],
                                          (unsigned)a[6]);
    /* atoi on the word itself keeps the sign of a value such as -5. */
    if (strcmp(kind, "writeint") == 0 && n == 8)
        return BUILDER(WritePropertyINT)(net, mac, out, size, (unsigned)a[2], (unsigned)a[3],
                                         (unsigned short)a[4], (unsigned char)a[5], atoi(w[7]));
    /* The text is a single word: the line was split at spaces, so a second word makes n 9 and
       nothing is built. The length passed does not count the terminating zero. */
    if (strcmp(kind, "writestring") == 0 && n == 8)
        return BUILDER(WritePropertyCharString)(net, mac, out, size, (unsigned)a[2], (unsigned)a[3],
                                                (unsigned short)a[4], (unsigned char)a[5], w[7],
                                                (int)strlen(w[7]));
    if (strcmp(kind, "subscribe") == 0 && n == 7)
        return BUILDER(COVSubscription)(net, mac, out, size, (unsigned)a[2], (unsigned)a[3],
                                        (unsigned)a[4], (unsigned short)a[5]);
    if (strcmp(kind, "cancel") == 0 && n == 6)
        return BUILDER(CancelCOVSubscription)(net, mac, out, size, (unsigned)a[2], (unsigned)a[3],
                                              (unsigned)a[4]);
    /* Network and mac are fixed at 0, and the address the request is sent to is also handed to the
       builder as six octets. */
    if (strcmp(kind, "foreign") == 0 && n == 2)
        return BUILDER(RegisterForeignDevice)(0, 0, out, size, (unsigned short)a[0], destination,
                                              6);
    return 0;
}

/* "send <ip> <port> <request...>": built with the library, sent from our socket. */
static void send_request(char* line) {
    /* The entries point into line, where strtok puts zeros over the spaces, so the line cannot be
       parsed again afterwards. Words after the sixteenth are ignored. */
    char* w[16];
    int n = 0;
    for (char* t = strtok(line, " "); t != NULL && n < 16; t = strtok(NULL, " ")) w[n++] = t;
    struct in_addr ip;
    /* w[0] is "send" itself, so four words are the least: send, address, port and the kind of
       request. */
    if (n < 4 || inet_pton(AF_INET, w[1], &ip) != 1) {
        printf("built none\n");
        return;
    }
    unsigned char destination[6];
    const unsigned port = (unsigned)strtoul(w[2], NULL, 10);
    memcpy(destination, &ip.s_addr, 4);
    /* High octet first, the layout send_datagram expects: port 47808 becomes BA C0. */
    destination[4] = (unsigned char)(port >> 8);
    destination[5] = (unsigned char)(port & 0xFF);
    char request[1497];
    const unsigned short length = build_request(w + 3, n - 3, destination, request, sizeof request);
    printf("built ");
    /* With length 0 print_hex adds nothing, so the line reads "built none", the same as for a
       malformed command. */
    if (length == 0) printf("none");
    print_hex((const unsigned char*)request, length);
    printf("\n");
    /* The request is sent as unicast whatever its kind. The result is not reported, so the built
       line alone does not show that a datagram left. */
    if (length != 0) send_datagram(NULL, destination, 6, (unsigned char*)request, length, false);
}

/* Expects one line, terminated and without its line end. A line that fits no command is ignored
   without a report. */
static void handle_command(char* line, fn_cov update_cov) {
    if (strncmp(line, "send ", 5) == 0) {
        send_request(line);
        return;
    }
    unsigned type, instance;
    float value;
    char mode[16];
    if (sscanf(line, "set %u %u %f", &type, &instance, &value) == 3) {
        struct point* p = find_point(type, instance);
        /* The new value must be in the table before update_cov is called, so that a getter called
           from there finds it. */
        if (p != NULL) p->value = value;
        /* Printed for an unknown point too, so whoever waits for the answer gets a line in each
           case. */
        printf("cov %u\n", update_cov(device_instance, type, instance, kPropPresentValue));
    } else if (sscanf(line, "writes %15s %u", mode, &write_code) >= 1) {
        /* Any word other than refuse or code switches back to storing writes. */
        write_mode = strcmp(mode, "refuse") == 0 ? kWritesRefuse
                     : strcmp(mode, "code") == 0 ? kWritesCode
                                                 : kWritesOk;
        /* Tells the reader that the mode is now in force and a write may follow. */
        printf("writes %s\n", mode);
    } else if (strncmp(line, "quit", 4) == 0) {
        /* exit flushes standard output, so lines already printed are not lost. */
        exit(0);
    }
}

/* Returns 2 when the set-up or poll fails and 0 when standard input ends. */
int main(int argc, char** argv) {
    /* A pipe would otherwise be fully buffered and the reading test would wait for lines held back
       here. It has to come before the first output. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    const char* path = getenv("DVK_BACNET_LIBRARY");
    unsigned port = 0;
    int tick_ms = 50;
    /* Options are collected first and applied later, because the library is not loaded until the
       command line has been read. */
    unsigned option_keys[32], option_values[32], option_count = 0;
    int opt;
    bool devices_given = false;
    while ((opt = getopt(argc, argv, "p:n:d:o:ar:t:qc")) != -1) {
        switch (opt) {
            case 'p':
                port = (unsigned)strtoul(optarg, NULL, 10);
                break;
            case 'n':
                network_number = (unsigned)strtoul(optarg, NULL, 10);
                break;
            case 'd':
                /* The first -d drops the default 1234: "-d 1234 -d 77" gives two devices and not
                   three. */
                if (!devices_given) device_count = 0;
                devices_given = true;
                /* An instance beyond the eighth is ignored. */
                if (device_count < sizeof devices / sizeof devices[0])
                    devices[device_count++] = (unsigned)strtoul(optarg, NULL, 10);
                device_instance = devices[0];
                break;
            case 'c':
                client_mode = true;
                break;
            case 'o':
                /* Both numbers are read into the next free slot, but the slot counts only when
                   both were found, so a malformed pair is overwritten by the next one. */
                if (option_count < 32 && sscanf(optarg, "%u=%u", &option_keys[option_count],
                                                &option_values[option_count]) == 2)
                    ++option_count;
                break;
            case 'a':
                with_output = true;
                break;
            case 'r':
                apdu_retries = atoi(optarg);
                break;
            case 'q':
                quiet = true;
                break;
            case 't':
                tick_ms = atoi(optarg);
                break;
            default:
                fprintf(stderr,
                        "usage: test_host [-p port] [-n network] [-d device]... [-c] [-o "
                        "key=value] [-a] [-r retries] [-t ms] [-q] [library]\n");
                return 2;
        }
    }
    /* An argument on the command line takes precedence over the environment setting. */
    if (optind < argc) path = argv[optind];
    if (path == NULL) {
        fprintf(stderr, "test_host: no library (argument or DVK_BACNET_LIBRARY)\n");
        return 2;
    }
    /* Functions are bound on first use, so opening does not prove that each one exists; need
       checks by name those the host asks for. */
    library = dlopen(path, RTLD_LAZY);
    if (library == NULL) {
        fprintf(stderr, "test_host: %s\n", dlerror());
        return 2;
    }
    /* Index 15 is priority 16, the one slot get_bool does not mark as empty. */
    ao_priorities[15] = 42.5f;

    sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in own;
    memset(&own, 0, sizeof own);
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    own.sin_port = htons((uint16_t)port);
    socklen_t own_length = sizeof own;
    /* With port 0 the system picks a free port at bind, and getsockname then puts the real one
       into own for the port line below. */
    if (sock < 0 || bind(sock, (struct sockaddr*)&own, sizeof own) != 0 ||
        getsockname(sock, (struct sockaddr*)&own, &own_length) != 0) {
        fprintf(stderr, "test_host: cannot bind 127.0.0.1:%u: %s\n", port, strerror(errno));
        return 2;
    }
    printf("port %u\n", (unsigned)ntohs(own.sin_port));
    /* A line between "port" and "announce" that a reader has to expect or skip. */
    printf("version %u.%u.%u.%u\n", NEED(fn_unsigned, "BACnetAPI_GetAPIMajorVersion")(),
           NEED(fn_unsigned, "BACnetAPI_GetAPIMinorVersion")(),
           NEED(fn_unsigned, "BACnetAPI_GetAPIPatchVersion")(),
           NEED(fn_unsigned, "BACnetAPI_GetAPIBuildVersion")());

    fn_option update_option = NEED(fn_option, "BACnetAPI_UpdateOption");
    for (unsigned i = 0; i < option_count; ++i)
        must(update_option(option_keys[i], (unsigned short)option_values[i]),
             "BACnetAPI_UpdateOption");

    /* The gateway's order: callbacks and sender, network, device, objects,
     * writable present-values, I-Am. */
    REGISTER("BACnetAPI_RegisterCallbackGetPropertyBitString", get_bit_string);
    REGISTER("BACnetAPI_RegisterCallbackGetPropertyBool", get_bool);
    REGISTER("BACnetAPI_RegisterCallbackGetPropertyCharString", get_char_string);
    REGISTER("BACnetAPI_RegisterCallbackGetPropertyEnum", get_enum);
    REGISTER("BACnetAPI_RegisterCallbackGetPropertyReal", get_real);
    REGISTER("BACnetAPI_RegisterCallbackGetPropertyUInt", get_uint);
    REGISTER("BACnetAPI_RegisterCallbackSetPropertyEnum", set_enum);
    REGISTER("BACnetAPI_RegisterCallbackSetPropertyReal", set_real);
    REGISTER("BACnetAPI_RegisterCallbackSetPropertyNULL", set_null);
    must(NEED(fn_sender, "BACnetAPI_RegisterSendUDPMessage")(send_datagram),
         "BACnetAPI_RegisterSendUDPMessage");
    must(NEED(fn_one, "BACnetAPI_SetBACNetNetwork")(network_number), "BACnetAPI_SetBACNetNetwork");
    fn_object register_object = NEED(fn_object, "BACnetAPI_RegisterBACnetObject");
    fn_property_option update_property = NEED(fn_property_option, "BACnetAPI_UpdatePropertyOption");
    /* The device is registered before its objects, because each object is registered under a
       device instance. */
    for (unsigned d = 0; d < device_count; ++d) {
        const unsigned device = devices[d];
        must(NEED(fn_one, "BACnetAPI_RegisterBACnetDevice")(device),
             "BACnetAPI_RegisterBACnetDevice");
        /* The same condition as in find_point, so the registered objects are those the callbacks
           can find. */
        for (size_t i = 0; i < kPointCount; ++i)
            if (points[i].type != kObjectAO || with_output)
                must(register_object(device, points[i].type, points[i].instance),
                     "BACnetAPI_RegisterBACnetObject");
        /* The call names device, type and property but no instance, so one call serves the
           analog-values of the device. */
        must(update_property(device, kObjectAV, kPropPresentValue, 6, 255),
             "analog-value present-value writable");
        must(update_property(device, kObjectBV, kPropPresentValue, 6, 255),
             "binary-value present-value writable");
        if (with_output)
            must(update_property(device, kObjectAO, kPropPresentValue, 6, 255),
                 "analog-output present-value writable");
    }
    /* These come on top of the set-up above: in client mode the devices and points are registered
       just the same. */
    if (client_mode) {
        REGISTER("BACnetAPI_RegisterCallbackProcessMessageAsXML", on_xml);
        REGISTER("BACnetAPI_RegisterCallbackProcessIAm", on_iam);
        REGISTER("BACnetAPI_RegisterCallbackProcessReadPropertyAckAsXML", on_read);
        REGISTER("BACnetAPI_RegisterCallbackProcessSimpleAck", on_ack);
        REGISTER("BACnetAPI_RegisterCallbackProcessError", on_error);
        REGISTER("BACnetAPI_RegisterCallbackProcessReject", on_reject);
        REGISTER("BACnetAPI_RegisterCallbackProcessAbort", on_abort);
    }
    char iam[1497];
    /* The builder takes the network as 16 bits, so 65541 goes in as 5, while
       BACnetAPI_SetBACNetNetwork was given the full number. The device instance is passed both as
       the address and as the announced instance. */
    const unsigned short iam_length = NEED(fn_iam, "BACnetAPI_IAm")(
        (unsigned short)network_number, device_instance, iam, sizeof iam, device_instance);
    printf("announce ");
    print_hex((const unsigned char*)iam, iam_length);
    printf("\n");

    /* The three are looked up before "ready", so a library that lacks one ends the host during
       set-up and not in the loop. */
    fn_process process = NEED(fn_process, "BACnetAPI_ProcessMessage");
    fn_unsigned update_api = NEED(fn_unsigned, "BACnetAPI_UpdateAPI");
    fn_cov update_cov = NEED(fn_cov, "BACnetAPI_UpdateCOVSubscription");
    /* Datagrams that came in since the bind wait in the socket's queue and are handled in the
       first passes. */
    printf("ready\n");

    char line[256];
    /* Octets held in line but not yet handled; a command may arrive in pieces over several reads. */
    size_t line_used = 0;
    for (;;) {
        struct pollfd fds[2] = {{sock, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        /* The timeout makes sure that update_api runs about every tick_ms even when nothing
           arrives; with traffic it runs more often. */
        const int ready = poll(fds, 2, tick_ms);
        /* An interrupting signal is no failure: the pass skips both inputs and goes on to
           update_api. */
        if (ready < 0 && errno != EINTR) return 2;
        /* Every datagram already queued, a bounded number per pass. */
        for (int taken = 0; ready > 0 && (fds[0].revents & POLLIN) && taken < 64; ++taken) {
            unsigned char datagram[1497];
            struct sockaddr_in from;
            socklen_t from_length = sizeof from;
            /* poll vouches for the first datagram only, so the later reads must not block. An
               empty queue gives -1 and ends the loop. A datagram without content ends it too, and
               the rest is taken after the next poll. */
            const ssize_t n = recvfrom(sock, datagram, sizeof datagram, MSG_DONTWAIT,
                                       (struct sockaddr*)&from, &from_length);
            if (n <= 0) break;
            unsigned char source[6];
            memcpy(source, &from.sin_addr.s_addr, 4);
            /* The layout send_datagram takes as destination, so the library can hand this source
               back for its answer. */
            source[4] = (unsigned char)(ntohs(from.sin_port) >> 8);
            source[5] = (unsigned char)(ntohs(from.sin_port) & 0xFF);
            static char xml[1500];
            /* Without -c there is no XML buffer, and the length 0 goes with the null pointer. */
            process((const char*)datagram, (unsigned short)n, source, 6, client_mode ? xml : NULL,
                    client_mode ? (unsigned short)sizeof xml : 0);
            /* Printed after the call, so lines the callbacks print during it come before the rx
               line of their datagram. */
            if (!quiet) printf("rx %zd\n", n);
        }
        /* A closed pipe can show up as POLLHUP without POLLIN; the read then returns 0 and the
           host ends instead of spinning. */
        if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            /* One octet is held back for the terminating zero that strchr needs. */
            const ssize_t n = read(STDIN_FILENO, line + line_used, sizeof line - 1 - line_used);
            if (n <= 0) return 0; /* the test closed our input: done */
            line_used += (size_t)n;
            line[line_used] = '\0';
            char* end;
            /* One read can bring several commands, and each complete one is handled before the
               next poll. */
            while ((end = strchr(line, '\n')) != NULL) {
                *end = '\0';
                handle_command(line, update_cov);
                /* Moves the rest to the front; the ranges may overlap, hence memmove. With "writes
                   ok", a line end and "se", line_used is 12 and 10 octets are used up, so 2 move.
                   The length must be reduced only after this. */
                memmove(line, end + 1, line_used - (size_t)(end + 1 - line));
                line_used -= (size_t)(end + 1 - line);
                /* The zero at the old end was not moved along, so the shortened text needs a new
                   one. */
                line[line_used] = '\0';
            }
            /* 255 octets without a line end are dropped. Otherwise the next read would ask for 0
               octets, return 0 and be taken for the end of input. */
            if (line_used == sizeof line - 1) line_used = 0;
        }
        /* Runs at the end of each pass, after the datagrams and commands of that pass. */
        update_api();
    }
}
