/*
 * modbus_hooks.h - per-frame hooks and hooked transactions around libmodbus.
 *
 * libmodbus 3.1 as shipped offers no callback for the frames it sends and
 * receives. This layer keeps two hooks per context in a side table (the
 * context is opaque) and performs the three transactions the controller link
 * needs (read holding registers, write single register, write multiple
 * registers) itself: it drops what the idle line left in the input, builds
 * each request, hands the complete RTU frame with its CRC to the sent-frame
 * hook before it is written, reads the answer frame itself (the first octet
 * within the response time-out; the frame ends at the length its header
 * gives or at a silence of 3.5 character times at the line's speed, and
 * within the wire time of the longest frame plus one byte time-out from its
 * first octet; octets that end in silence without the slave address are
 * line noise and are skipped, and a whole answer with a good CRC from the
 * first octet of the slave address on is taken behind stray octets that
 * hold none), hands the whole answer frame to the received-frame hook and
 * then parses the answer. Results and errno follow
 * libmodbus's own modbus_read_registers()/modbus_write_register()/
 * modbus_write_registers(): the count on success, -1 with errno on failure
 * (MODBUS_ENOBASE + exception code, EMBBADDATA, EMBMDATA, ETIMEDOUT ...).
 *
 * What the hooks do not see:
 *  - octets that hold no whole answer with a good CRC (a bad CRC, a frame
 *    cut short or made longer by its header) never reach the received
 *    hook; the call fails with EMBBADCRC;
 *  - skipped line noise, and octets passed over ahead of an answer;
 *  - a response timeout produces no frame at all;
 *  - the library retransmits nothing on its own in RTU with the default
 *    error recovery (none); with link recovery enabled a resend inside
 *    modbus_send_raw_request() would not call the sent hook again.
 * An answer from another slave address is read whole; it is passed to the
 * received hook and then reported as EMBBADSLAVE.
 *
 * Thread use: hooks may be set from any thread while another thread runs a
 * transaction on the same context; the transaction calls the hook that was
 * installed when the frame went out or came in. One context is still used
 * by one transaction at a time, as libmodbus requires.
 */
#ifndef KEST_MODBUS_HOOKS_H
#define KEST_MODBUS_HOOKS_H

#include <modbus/modbus.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A raw-frame hook: the context, the frame bytes (slave address to CRC) and
 * the frame length in bytes. */
typedef void (*modbus_frame_callback_t)(modbus_t *ctx, const uint8_t *frame, int length);

/* Store (or with NULL remove) a hook for the context; 0, or -1 with errno
 * EINVAL for a NULL context. */
int modbus_set_sent_frame_callback(modbus_t *ctx, modbus_frame_callback_t callback);
int modbus_set_received_frame_callback(modbus_t *ctx, modbus_frame_callback_t callback);

/* modbus_new_rtu()/modbus_free() that also start and end the context's hook
 * record, so a new context never inherits hooks of a freed one that had the
 * same address. */
modbus_t *kest_modbus_new_rtu(const char *device, int baud, char parity, int data_bits,
                              int stop_bits);
void kest_modbus_free(modbus_t *ctx);

/* Times of an RTU line at baud with bits_per_char bits per character
 * (start, data, parity and stop bits): the silence that ends a frame (3.5
 * character times, never less than 1750 us) and the wire time of the
 * longest frame (MODBUS_RTU_MAX_ADU_LENGTH characters), in microseconds. */
int64_t kest_modbus_rtu_silence_us(int baud, int bits_per_char);
int64_t kest_modbus_rtu_frame_us(int baud, int bits_per_char);

/* Hooked transactions (function codes 3, 6 and 16 of the Modbus application
 * protocol) at the context's slave address. */
int kest_modbus_read_registers(modbus_t *ctx, int address, int count, uint16_t *dest);
int kest_modbus_write_register(modbus_t *ctx, int address, uint16_t value);
int kest_modbus_write_registers(modbus_t *ctx, int address, int count, const uint16_t *data);

#ifdef __cplusplus
}
#endif

#endif /* KEST_MODBUS_HOOKS_H */
