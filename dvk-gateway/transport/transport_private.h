/*
 * transport_private.h - shared by the transport module's files.
 */
#ifndef DVK_TRANSPORT_PRIVATE_H
#define DVK_TRANSPORT_PRIVATE_H

/* Readiness test of a socket: readable data or an exceptional condition
 * within 50 microseconds. The number of ready descriptors, 0 on time-out,
 * negative (errno set) on error. */
int SocketReadyWithin50us(int fd);

#endif
