/*
 * kest_niceness.h - the scheduling niceness kest-parameter-server takes for
 * itself, so that it answers within the controller's times on a machine
 * busy with other work; the stations that tests put on a line (the
 * simulated controller, the MS/TP peer) take the same.
 */
#ifndef KEST_NICENESS_H
#define KEST_NICENESS_H

#define KEST_PROCESS_NICENESS (-11)

#endif
