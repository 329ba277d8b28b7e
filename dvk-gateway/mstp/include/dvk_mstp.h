/*
 * dvk_mstp.h - the gateway's BACnet MS/TP master node (ANSI/ASHRAE 135,
 * clause 9) on the RS-485 port. CMSTP frames and checks bytes, passes the
 * token with the other masters, sends the one message the BACnet stack has
 * queued while it holds the token, and hands the data of frames for this
 * station (or broadcast) to the stack. It owns no thread, timer or port:
 * the line, the clock and the sleeps come through the callbacks given to
 * Init. Loop is called once per main-loop pass, on the gateway's thread.
 */
#ifndef DVK_MSTP_H
#define DVK_MSTP_H

#include <stddef.h>
#include <stdint.h>

/* One byte from the line into *byte; false when none is waiting. */
typedef bool (*MSTPRecvByteCallback)(uint8_t *byte);
/* Writes the bytes to the line; true when all were written. */
typedef bool (*MSTPSendBytesCallback)(const uint8_t *data, uint16_t length);
typedef void (*MSTPSleepCallback)(float milliseconds);
/* The data of a frame for this station or broadcast, with its source MAC. */
typedef void (*MSTPDataIndicationCallback)(const uint8_t *data, uint16_t length, uint8_t source);
/* Restarts the time base of the silence timer. */
typedef void (*MSTPResetTimerCallback)(void);
/* Milliseconds since the last restart of the time base: true elapsed time
 * on a clock that steps of the time of day do not move. */
typedef float (*MSTPGetTimerCallback)(void);
/* Stored by Init, never called. */
typedef void (*MSTPSpareCallback)(void);

/* Frame types of ASHRAE 135 clause 9.3. */
enum class MSTPFrameType : uint8_t {
    Token = 0,
    PollForMaster = 1,
    ReplyToPollForMaster = 2,
    TestRequest = 3,
    TestResponse = 4,
    DataExpectingReply = 5,
    DataNotExpectingReply = 6,
    ReplyPostponed = 7,
};

enum class MSTPMasterState : uint8_t {
    Idle = 0,
    NoToken = 10,
    UseToken = 11,
    AnswerDataRequest = 12, /* defined, never entered */
    DoneWithToken = 13,
    WaitForReply = 14,
    PassToken = 15,
    PollForMaster = 16,
};

enum class MSTPReceiveState : uint8_t {
    Idle = 0,
    Preamble = 1,
    Header = 2,
    Data = 3,
};

class CMSTP {
  public:
    static constexpr uint8_t kBroadcast = 255;
    static constexpr uint16_t kHeaderLength = 8;
    /* Largest data that QueueMessage takes and SendFrame sends. */
    static constexpr uint16_t kMaxSendData = 501;
    /* Received data lengths from this size on are dropped as too long. */
    static constexpr uint16_t kInputBufferSize = 510;

    CMSTP();

    bool Init(MSTPRecvByteCallback recvByte, MSTPSendBytesCallback sendBytes,
              MSTPSleepCallback sleep, MSTPDataIndicationCallback dataIndication,
              MSTPResetTimerCallback resetTimer, MSTPGetTimerCallback getTimer, uint8_t mac,
              MSTPSpareCallback spare);
    void SetBaudRate(uint32_t baud);
    /* Bits of one octet on the line: start, 8 data, parity when used,
     * stop. 10 until set. */
    void SetOctetBits(uint32_t bits);
    bool QueueMessage(const uint8_t *data, uint8_t destination, uint16_t length);
    void Loop();
    void SendControlFrame(MSTPFrameType frameType, uint8_t destination);
    /* buffer: 8 bytes of room, then the data, then 2 bytes of room for the
     * data CRC; total = data length + 8. */
    void SendFrame(MSTPFrameType frameType, uint8_t destination, uint8_t *buffer, uint16_t total);
    void PrintStatus();
    /* True when the next Loop has a step to take that waits for neither a
     * byte nor a timer: the node holds the token (UseToken, DoneWithToken),
     * so the caller runs Loop again without pausing. A sole master with
     * nothing queued has nobody to hand the token to and is left out: it
     * keeps the caller's pace. */
    bool StepPending() const;
    /* Milliseconds of true time until the next Loop has a timer step to
     * take, unless a byte comes first: the master state's time-out (no
     * token, slot, usage, reply), Tframe_abort while a frame is being
     * received, the silence that resets both machines; 0 when due now.
     * Negative when it cannot say: not started, or holding the token
     * (StepPending, or a sole master with nothing queued, which passes the
     * token to itself at the caller's pace). */
    float NextTimerMilliseconds() const;

    /* Read-only views of the node, for the status print and tests. */
    MSTPMasterState MasterState() const { return m_MasterState; }
    MSTPReceiveState ReceiveState() const { return m_ReceiveState; }
    uint8_t This() const { return m_TS; }
    uint8_t Next() const { return m_NS; }
    uint8_t Poll() const { return m_PS; }
    uint8_t Previous() const { return m_AS; }
    bool IsSoleMaster() const { return m_SoleMaster != 0; }
    uint32_t Tokens() const { return m_TokenCount; }
    uint16_t QueuedLength() const { return m_QueueLength; }
    float Turnaround() const { return m_Tturnaround; }
    float PostSendDelay() const { return m_PostSendDelay; }
    bool Started() const { return m_Started != 0; }

  private:
    void ResetMachines();
    void ReceiveByte();
    void ReceiveHeaderByte();
    void ReceiveDataByte();
    void RunMaster();
    void MasterIdleStep();
    void NoTokenStep();
    void UseTokenStep();
    void WaitForReplyStep();
    void DoneWithTokenStep();
    void PassTokenStep();
    void PollForMasterStep();
    uint8_t NextStation(uint8_t station) const;
    uint8_t AfterPoll() const;
    void Note(const char *what) const;
    void Deliver();
    float ReadTimer() const;
    float LineSilence() const;
    /* Silence above which Loop resets both machines. */
    float SilenceResetLimit() const;
    void DropPartialFrame();

    MSTPRecvByteCallback m_RecvByte = nullptr;
    MSTPSendBytesCallback m_SendBytes = nullptr;
    MSTPSleepCallback m_Sleep = nullptr;
    MSTPDataIndicationCallback m_DataIndication = nullptr;
    MSTPResetTimerCallback m_ResetTimer = nullptr;
    MSTPGetTimerCallback m_GetTimer = nullptr;
    MSTPSpareCallback m_Spare = nullptr;

    uint16_t m_QueueLength = 0; /* data length + 8, 0 when empty */
    uint8_t m_QueueDestination = 0;
    uint8_t m_SendBuffer[kHeaderLength + kMaxSendData + 2];

    uint8_t m_DataRegister = 0;
    uint8_t m_HeaderCRC = 0;
    uint8_t m_FrameType = 0;
    uint8_t m_DestinationAddress = 0;
    uint8_t m_SourceAddress = 0;
    uint16_t m_DataLength = 0;
    uint16_t m_DataCRC = 0;
    uint8_t m_InputBuffer[kInputBufferSize];
    uint32_t m_EventCount = 0;
    uint16_t m_Index = 0;

    uint8_t m_TS = 0, m_NS = 0, m_PS = 0, m_AS = 0;
    uint32_t m_FrameCount = 0, m_TokenCount = 0, m_RetryCount = 0;
    uint8_t m_SoleMaster = 0;

    uint32_t m_Tno_token = 500;
    uint32_t m_Treply_timeout = 255;
    uint32_t m_Nmax_info_frames = 1;
    uint32_t m_Npoll = 50;
    uint8_t m_Nmax_master = 127;
    uint32_t m_Nretry_token = 1;
    uint32_t m_Nmin_octets = 4;
    uint32_t m_Tslot = 10;
    float m_Tturnaround = 20.0f / 19.0f;
    uint32_t m_Tusage_timeout = 20;
    float m_PostSendDelay = 1.0f;
    /* Longest gap between the octets of one frame before the receiver gives
     * the frame up (ASHRAE 135 clause 9.5.2: at least 60 bit times, at most
     * 100 ms). The longest: USB-attached RS-485 adapters hand octets over in
     * bursts up to 16 ms apart, which must not cut a frame. */
    float m_Tframe_abort = 100.0f;
    float m_SilenceTimer = 0;
    /* Line rate for the wire time of the node's own frames; 0 until
     * SetBaudRate, the wire time then not counted. */
    uint32_t m_Baud = 0;
    uint32_t m_OctetBits = 10;
    /* Wire time (ms) of the node's last frame, counted from the timer base
     * set as its write began: the line is silent only once it has passed.
     * 0 after an octet was received. */
    float m_SendWireTime = 0;

    uint8_t m_ReceivedInvalidFrame = 0;
    uint8_t m_ReceivedValidFrame = 0;
    MSTPReceiveState m_ReceiveState = MSTPReceiveState::Idle;
    MSTPMasterState m_MasterState = MSTPMasterState::Idle;
    uint8_t m_BatchDone = 0;
    uint8_t m_SendPending = 0xFF; /* 0xFE after a queued message went out */
    uint8_t m_Started = 0;
};

/* Header CRC-8 and data CRC-16 of ASHRAE 135 clause 9.5 (Annex G),
 * one octet at a time from the running value. */
uint8_t MSTPHeaderCRC(uint8_t octet, uint8_t crc);
uint16_t MSTPDataCRC(uint8_t octet, uint16_t crc);

#endif
