/*
 * mstp.cpp - the MS/TP node's set-up, timing, framing and receive machine.
 * Loop takes one step: the silence timer, every byte the line has waiting
 * (receive machine below), a long-silence reset, then one transition of the
 * master machine (mstp_master.cpp). Runs on the gateway's single thread.
 *
 * Receive machine, one byte per ReceiveByte call:
 *
 *   Idle --0x55--> Preamble --0xFF--> Header --5 fields + CRC--> Idle (no data)
 *     ^              |  0x55: stay                  |            or Data
 *     |              +--other--> Idle               +--bad CRC / too long--> Idle
 *     +---- Data: length bytes + 2 CRC octets, then valid or bad CRC ----+
 *
 * Preamble, Header and Data give the frame up as invalid and go back to
 * Idle when no octet has come for Tframe_abort (checked in Loop once the
 * port has nothing waiting), and when the node itself starts a frame
 * (DropPartialFrame): a station that stopped mid-frame must not make the
 * receiver take the next frames' octets as its data.
 *
 * Silence timer: the get-timer callback's time since the base, less the
 * wire time of the node's own last frame, whose base is set as its write
 * begins; the silence after that frame starts once its last octet has left
 * at the line's rate.
 */
#include <assert.h>
#include <stdio.h>
#include <string.h>

#include "dvk_mstp.h"
#include "mstp_private.h"

CMSTP::CMSTP() {
    memset(m_SendBuffer, 0, sizeof(m_SendBuffer));
    memset(m_InputBuffer, 0, sizeof(m_InputBuffer));
}

bool CMSTP::Init(MSTPRecvByteCallback recvByte, MSTPSendBytesCallback sendBytes,
                 MSTPSleepCallback sleep, MSTPDataIndicationCallback dataIndication,
                 MSTPResetTimerCallback resetTimer, MSTPGetTimerCallback getTimer, uint8_t mac,
                 MSTPSpareCallback spare) {
    if (recvByte == nullptr || sendBytes == nullptr || sleep == nullptr ||
        dataIndication == nullptr || resetTimer == nullptr || getTimer == nullptr)
        return false;
    m_RecvByte = recvByte;
    m_SendBytes = sendBytes;
    m_Sleep = sleep;
    m_DataIndication = dataIndication;
    m_ResetTimer = resetTimer;
    m_GetTimer = getTimer;
    m_Spare = spare;
    m_TS = mac;
    m_QueueLength = 0;
    ResetMachines();
    return true;
}

/* Both machines back to Idle. The queued message stays: a reset after a
 * stall of the main loop must not lose the stack's pending answer. */
void CMSTP::ResetMachines() {
    m_ReceivedInvalidFrame = 0;
    m_ReceivedValidFrame = 0;
    m_DataRegister = 0;
    m_HeaderCRC = 0;
    m_FrameType = 0;
    m_DestinationAddress = 0;
    m_SourceAddress = 0;
    m_DataLength = 0;
    m_DataCRC = 0;
    m_Index = 0;
    m_EventCount = 0;
    m_FrameCount = 0;
    m_RetryCount = 0;
    m_SoleMaster = 0;
    m_TokenCount = m_Npoll;
    m_NS = m_PS = m_AS = m_TS;
    m_ReceiveState = MSTPReceiveState::Idle;
    m_MasterState = MSTPMasterState::Idle;
    m_SilenceTimer = 0;
    m_SendWireTime = 0;
    m_ResetTimer();
    m_Started = 1;
}

void CMSTP::SetBaudRate(uint32_t baud) {
    m_Baud = baud;
    float k = static_cast<float>(baud / 1000);
    if (k <= 0) {
        m_Tturnaround = 1;
        m_PostSendDelay = 1;
        return;
    }
    /* 40 bit times of turnaround (ASHRAE 135 clause 9.5.2, Tturnaround). */
    m_Tturnaround = 40 / k;
    if (m_Tturnaround > static_cast<float>(m_Tno_token) || m_Tturnaround <= 1) m_Tturnaround = 1;
    m_PostSendDelay = 15 / k;
    if (m_PostSendDelay > 100 || m_PostSendDelay <= 1) m_PostSendDelay = 1;
}

void CMSTP::SetOctetBits(uint32_t bits) { m_OctetBits = bits; }

bool CMSTP::QueueMessage(const uint8_t *data, uint8_t destination, uint16_t length) {
    if (m_QueueLength != 0 || data == nullptr || length == 0 || length > kMaxSendData) return false;
    memcpy(m_SendBuffer + kHeaderLength, data, length);
    m_QueueLength = static_cast<uint16_t>(length + kHeaderLength);
    m_QueueDestination = destination;
    return true;
}

/* Negative while the node's own frame is still on the wire. */
float CMSTP::LineSilence() const { return m_GetTimer() - m_SendWireTime; }

float CMSTP::SilenceResetLimit() const {
    return static_cast<float>(m_Tno_token + m_Tslot * (m_Nmax_master + 2u));
}

float CMSTP::ReadTimer() const {
    float t = LineSilence();
    return t < 0 ? 0 : t;
}

void CMSTP::DropPartialFrame() {
    if (m_ReceiveState == MSTPReceiveState::Idle) return;
    m_ReceiveState = MSTPReceiveState::Idle;
    printf("ReceivedInvalidFrame\n");
}

void CMSTP::SendControlFrame(MSTPFrameType frameType, uint8_t destination) {
    uint8_t frame[kHeaderLength];
    SendFrame(frameType, destination, frame, kHeaderLength);
}

void CMSTP::SendFrame(MSTPFrameType frameType, uint8_t destination, uint8_t *buffer,
                      uint16_t total) {
    if (destination == m_TS) return;
    if (total >= 1 && total < kHeaderLength) {
        printf(
            "Error: MSTP send frame is trying to send data but there is no room for a MSTP "
            "header.\n");
        return;
    }
    if (buffer == nullptr || total < kHeaderLength) return;
    uint16_t dataLength = static_cast<uint16_t>(total - kHeaderLength);
    if (dataLength > kMaxSendData) return;

    if (frameType == MSTPFrameType::Token) m_NS = destination;
    DropPartialFrame();
    m_SilenceTimer = ReadTimer();
    float silence = LineSilence();
    if (silence < m_Tturnaround) m_Sleep(m_Tturnaround - silence);

    buffer[0] = mstp::kPreamble1;
    buffer[1] = mstp::kPreamble2;
    buffer[2] = static_cast<uint8_t>(frameType);
    buffer[3] = destination;
    buffer[4] = m_TS;
    buffer[5] = static_cast<uint8_t>(dataLength >> 8);
    buffer[6] = static_cast<uint8_t>(dataLength);
    uint8_t headerCRC = 0xFF;
    for (int i = 2; i < 7; ++i) headerCRC = MSTPHeaderCRC(buffer[i], headerCRC);
    buffer[7] = static_cast<uint8_t>(~headerCRC);
    uint16_t length = total;
    if (dataLength != 0) {
        uint16_t dataCRC = 0xFFFF;
        for (uint16_t i = 0; i < dataLength; ++i)
            dataCRC = MSTPDataCRC(buffer[kHeaderLength + i], dataCRC);
        dataCRC = static_cast<uint16_t>(~dataCRC);
        buffer[total] = static_cast<uint8_t>(dataCRC);
        buffer[total + 1] = static_cast<uint8_t>(dataCRC >> 8);
        length = static_cast<uint16_t>(total + 2);
    }
    m_ResetTimer();
    m_SendWireTime =
        m_Baud == 0 ? 0
                    : static_cast<float>(static_cast<double>(length) * m_OctetBits * 1000 / m_Baud);
    m_SendBytes(buffer, length);
    m_Sleep(m_PostSendDelay);
    m_SilenceTimer = ReadTimer();
}

void CMSTP::Loop() {
    if (!m_Started) {
        printf("Error: CMSTP::Loop() - Not started\n");
        return;
    }
    m_SilenceTimer = ReadTimer();

    /* Bytes first: a silence measured while they waited unread is no
     * silence of the line. Reading stops at the end of a valid frame, so
     * the master machine sees it before the next frame's preamble would
     * clear it; the rest waits for the next pass. */
    m_BatchDone = 0;
    bool frameDone = false;
    for (;;) {
        if (!m_RecvByte(&m_DataRegister)) {
            m_BatchDone = 1;
            break;
        }
        uint8_t wasValid = m_ReceivedValidFrame;
        ReceiveByte();
        if (m_ReceivedInvalidFrame) {
            m_ReceivedInvalidFrame = 0;
            m_ReceiveState = MSTPReceiveState::Idle;
            printf("ReceivedInvalidFrame\n");
        }
        if (m_ReceivedValidFrame && !wasValid) {
            frameDone = true;
            break;
        }
    }
    if (m_BatchDone && m_ReceiveState != MSTPReceiveState::Idle && m_SilenceTimer >= m_Tframe_abort)
        DropPartialFrame();

    /* Above the longest wait of NoToken (station Nmax_master), so every
     * address can still generate the token first. */
    if (m_SilenceTimer > SilenceResetLimit()) {
        ResetMachines();
        return;
    }
    RunMaster();
    /* A frame that moved the master machine on without being taken (the
     * next station's frame ending PassToken, another master's ending
     * NoToken) is handled by the state it led to, before the next frame
     * can replace it. */
    for (int i = 0; frameDone && m_ReceivedValidFrame && i < 3; ++i) {
        MSTPMasterState before = m_MasterState;
        RunMaster();
        if (m_MasterState == before) break;
    }
}

void CMSTP::ReceiveByte() {
    uint8_t octet = m_DataRegister;
    m_SilenceTimer = 0;
    m_SendWireTime = 0;
    m_ResetTimer();
    if (m_ReceiveState == MSTPReceiveState::Idle && octet != mstp::kPreamble1) return;
    ++m_EventCount;

    switch (m_ReceiveState) {
        case MSTPReceiveState::Idle:
            m_ReceivedValidFrame = 0;
            m_ReceivedInvalidFrame = 0;
            m_DataLength = 0;
            m_ReceiveState = MSTPReceiveState::Preamble;
            break;
        case MSTPReceiveState::Preamble:
            if (octet == mstp::kPreamble1) break;
            if (octet == mstp::kPreamble2) {
                m_Index = 0;
                m_HeaderCRC = 0xFF;
                m_ReceiveState = MSTPReceiveState::Header;
            } else {
                m_ReceiveState = MSTPReceiveState::Idle;
            }
            break;
        case MSTPReceiveState::Header:
            ReceiveHeaderByte();
            break;
        case MSTPReceiveState::Data:
            ReceiveDataByte();
            break;
    }
}

void CMSTP::ReceiveHeaderByte() {
    uint8_t octet = m_DataRegister;
    switch (m_Index) {
        case 0:
            m_FrameType = octet;
            break;
        case 1:
            m_DestinationAddress = octet;
            break;
        case 2:
            m_SourceAddress = octet;
            break;
        case 3:
            m_DataLength = static_cast<uint16_t>(octet << 8);
            break;
        case 4:
            m_DataLength = static_cast<uint16_t>(m_DataLength | octet);
            break;
        case 5:
            m_HeaderCRC = MSTPHeaderCRC(octet, m_HeaderCRC);
            if (m_HeaderCRC != mstp::kHeaderResidue) {
                printf("ReceivedInvalidFrame - BadHeaderCRC ");
                printf("   HeaderCRC=[0x%02X]\n", m_HeaderCRC);
                m_ReceivedInvalidFrame = 1;
                m_ReceiveState = MSTPReceiveState::Idle;
            } else if (m_DataLength >= kInputBufferSize) {
                printf("ReceivedInvalidFrame - FrameTooLong ");
                m_ReceivedInvalidFrame = 1;
                m_ReceiveState = MSTPReceiveState::Idle;
            } else if (m_DataLength == 0) {
                m_ReceivedValidFrame = 1;
                m_ReceiveState = MSTPReceiveState::Idle;
            } else {
                m_Index = 0;
                m_DataCRC = 0xFFFF;
                m_ReceiveState = MSTPReceiveState::Data;
            }
            return;
        default:
            printf("ReceivedInvalidFrame - fall though ");
            m_ReceivedInvalidFrame = 1;
            m_ReceiveState = MSTPReceiveState::Idle;
            return;
    }
    m_HeaderCRC = MSTPHeaderCRC(octet, m_HeaderCRC);
    ++m_Index;
}

void CMSTP::ReceiveDataByte() {
    uint8_t octet = m_DataRegister;
    m_DataCRC = MSTPDataCRC(octet, m_DataCRC);
    if (m_Index < m_DataLength) {
        assert(m_Index < kInputBufferSize && "header check keeps lengths inside InputBuffer");
        m_InputBuffer[m_Index++] = octet;
        return;
    }
    if (m_Index == m_DataLength) {  // first CRC octet: checked, never stored
        ++m_Index;
        return;
    }
    if (m_DataCRC != mstp::kDataResidue) {
        printf("ReceivedInvalidFrame - BadDataCRC ");
        printf("   DataLength=[%d] \n", m_DataLength);
        printf("   DataRegister=[0x%02X] \n", m_DataRegister);
        printf("   Index=[%d] \n", m_Index);
        printf("   DataCRC=[0x%04X]\n", m_DataCRC);
        printf("   Data=");
        for (uint16_t i = 0; i < m_DataLength; ++i) printf("[%02X]", m_InputBuffer[i]);
        printf("\n");
        PrintStatus();
        m_ReceivedInvalidFrame = 1;
    } else {
        m_ReceivedValidFrame = 1;
    }
    m_ReceiveState = MSTPReceiveState::Idle;
}

void CMSTP::PrintStatus() {
    printf("\n");
    printf("SilenceTimer=%f\n", static_cast<double>(m_SilenceTimer));
    printf("recv_state=%d, master_state=%d\n", static_cast<int>(m_ReceiveState),
           static_cast<int>(m_MasterState));
    printf("TS=0x%02X, NS=0x%02X, PS=0x%02X, AS=0x%02X\n", m_TS, m_NS, m_PS, m_AS);
    printf("ReceivedInvalidFrame=%d, ReceivedValidFrame=%d, ", m_ReceivedInvalidFrame,
           m_ReceivedValidFrame);
    printf("FrameCount=%d, TokenCount=%d, ", static_cast<int>(m_FrameCount),
           static_cast<int>(m_TokenCount));
    printf("RetryCount=%d, SoleMaster=%d, ", static_cast<int>(m_RetryCount), m_SoleMaster);
    printf("ReceivedInvalidFrame=%d, ReceivedValidFrame=%d, ", m_ReceivedInvalidFrame,
           m_ReceivedValidFrame);
    printf("\n");
}
