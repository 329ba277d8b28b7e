/*
 * dvk_program.h - the gateway program's steps: setting up the protocol
 * side chosen by "bas-protocol", one pass of the main loop, and the whole
 * start-up that main runs. Single thread.
 */
#ifndef DVK_PROGRAM_H
#define DVK_PROGRAM_H

/* Sets up the BACnet or the Modbus side; true on success. */
bool SetupModules();
/* One pass: the poll when due, the protocol side, 800 microseconds' sleep. */
void MainLoopStep();
/* Start-up as main runs it: -1 when the settings or the set-up fail,
 * otherwise never returns. */
int RunGateway();

#endif
