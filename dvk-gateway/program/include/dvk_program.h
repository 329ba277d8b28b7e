/*
 * dvk_program.h - the gateway program's steps: setting up the protocol
 * side chosen by "bas-protocol", one pass of the main loop, and the whole
 * start-up that main runs. Single thread.
 */
#ifndef DVK_PROGRAM_H
#define DVK_PROGRAM_H

/* Sets up the BACnet or the Modbus side; true on success. */
bool SetupModules();
/* How the wait at the end of a pass ended. */
enum class PassWait {
    None,   /* not waited: the MS/TP node has a step to take at once */
    Input,  /* a descriptor the pass serves has input */
    Timeout /* the bound passed without input */
};
/* The wait at the end of a pass, at most maxMicroseconds, cut short by
 * input on the descriptors the protocol side serves: the UDP socket
 * (BACnet/IP enabled) and the RS-485 port (MS/TP enabled), or the Modbus
 * TCP listener (no client held) or its client (input, or its failure or
 * hang-up), and the RS-485 port. No wait while the MS/TP node is serviced
 * and has a step pending. */
PassWait WaitForPassInput(long maxMicroseconds);
/* The longest wait the pass may take now, in microseconds, 0 when
 * something is due: until the poll, on the BACnet side until the stack's
 * tick at the next second of time() and, while MS/TP is serviced, the
 * node's next timer (800 where it cannot say);
 * on the Modbus side until the held TCP client's idle limit has passed,
 * *listener then true: a master waiting at the listener is to end the
 * wait. A wait on the wall clock lasts at most a second. */
long PassWaitBound(bool *listener);
/* One pass: the poll when due, the protocol side, then the wait until
 * input or until what the loop runs is next due: the poll, the BACnet
 * stack's tick at the next second, the MS/TP node's next timer, the held
 * Modbus TCP client's idle limit. */
void MainLoopStep();
/* Start-up as main runs it: -1 when the settings or the set-up fail,
 * otherwise never returns. */
int RunGateway();

#endif
