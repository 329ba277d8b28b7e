/*
 * mstp_master.cpp - the master node machine of the MS/TP node: one
 * transition per Loop. A valid frame is one the receive machine has
 * flagged; "for us" means its destination is TS. Lines in quotes are
 * written to standard output with the silence timer.
 *
 *                 silence >= Tno_token
 *   Idle (0) ------------------------------> NoToken (10)
 *    |  ^  Token for us                        | silence in [Tno_token + Tslot*TS,
 *    |  |                                      |   Tno_token + Tslot*(TS+2)): PFM to TS+1
 *    |  +-- other master active (EventCount) --+-----------------------+
 *    v                                                                 v
 *   UseToken (11) --queued DER--> WaitForReply (14)            PollForMaster (16)
 *    |  queue empty / DNER sent     | reply / postponed / timeout:  | "ReceivedReplyToPFM":
 *    v                              v                               |   Token to it
 *   DoneWithToken (13) <-------------+                              |   --> PassToken
 *    | "SendAnotherFrame" / sole master, TokenCount < Npoll-1 --> UseToken
 *    | pass the token --> PassToken (15)                            | no answer, sole master
 *    | maintenance PFM ("ResetMaintenancePFM",                      |   --> UseToken
 *    |   "SoleMasterRestartMaintenancePFM") --> PollForMaster       | no answer, NS known
 *    v                                                              |   --> PassToken
 *   PassToken (15): next station used it (EventCount) --> Idle      | no answer, NS = TS:
 *                   no use after Tusage_timeout: "RetrySendToken",  |   poll PS+1, or
 *                   then poll for a new successor --> PollForMaster |   "FYI: declare_sole_master"
 *                                                                   |   --> UseToken
 *   WaitForReply / PollForMaster: "ReceivedUnexpectedFrame" --> Idle
 *
 * Steps: MasterIdleStep, NoTokenStep, UseTokenStep, WaitForReplyStep,
 * DoneWithTokenStep, PassTokenStep, PollForMasterStep. Every other state
 * waits for a frame or a timer; UseToken and DoneWithToken always move on,
 * which StepPending tells the caller.
 */
#include <assert.h>
#include <stdio.h>

#include "dvk_mstp.h"
#include "mstp_private.h"

// Each traced transition prints through here, so a log shows how long the line had been silent
// when the branch was taken.
void CMSTP::Note(const char *what) const {
    printf("%s, SilenceTimer=%.1f \n", what, static_cast<double>(m_SilenceTimer));
}

// Hands out the receive buffer itself and runs the callback inside the current step. The callback
// may call QueueMessage, so a message can already be waiting when the step returns.
void CMSTP::Deliver() { m_DataIndication(m_InputBuffer, m_DataLength, m_SourceAddress); }

/* The station after one, wrapping above Nmax_master and skipping TS. */
uint8_t CMSTP::NextStation(uint8_t station) const {
    // The sum is unsigned, so the wrap is decided by m_Nmax_master and not by 8-bit overflow. With
    // TS 5 and an Nmax_master of 127, 4 gives 6 and 127 gives 0.
    unsigned next = station + 1u;
    if (next > m_Nmax_master) next = 0;
    // Skipping TS can itself run past the end: with TS 127, 126 leads to 127, then 128, then 0.
    if (next == m_TS) {
        ++next;
        if (next > m_Nmax_master) next = 0;
    }
    return static_cast<uint8_t>(next);
}

/* The address after PS, modulo Nmax_master + 1: taken as a plain PS + 1,
 * station 0 would poll past 127 back to 1 and never end its search. */
uint8_t CMSTP::AfterPoll() const {
    // Unlike NextStation this does not skip TS. While no successor is known NS equals TS, and the
    // search is over when this value reaches it: with TS 5, at PS 4.
    return static_cast<uint8_t>((m_PS + 1u) % (m_Nmax_master + 1u));
}

// True tells the caller to run Loop again without a pause, because the node holds the token and
// others wait for it. A sole master with an empty queue keeps no one waiting, so it returns false
// there and the caller may rest between rounds.
bool CMSTP::StepPending() const {
    if (!m_Started) return false;
    if (m_MasterState != MSTPMasterState::UseToken &&
        m_MasterState != MSTPMasterState::DoneWithToken)
        return false;
    return !m_SoleMaster || m_QueueLength != 0;
}

// Returns the milliseconds until a step is due, 0 when one is due now, or -1 when no timer decides
// and the caller must pick its own pause. The cases mirror the conditions in the step methods, so
// a changed comparison there has to be changed here too.
float CMSTP::NextTimerMilliseconds() const {
    if (!m_Started) return -1;
    const float silence = LineSilence();
    // Times of silence at which a step is due; "above" ones a hair after.
    const float after = 0.01f;
    // Upper bound for the wait. It stays in force when the state below adds no earlier limit, as
    // in NoToken after its slot has passed.
    float due = SilenceResetLimit() + after;
    // Keeps the earliest of the limits offered to it.
    auto at = [&](float limit) {
        if (limit < due) due = limit;
    };
    if (m_ReceiveState != MSTPReceiveState::Idle) at(m_Tframe_abort);
    const float usage = static_cast<float>(m_Tusage_timeout);
    switch (m_MasterState) {
        case MSTPMasterState::Idle:
            at(static_cast<float>(m_Tno_token));
            break;
        case MSTPMasterState::NoToken: {
            float wait = static_cast<float>(m_Tno_token + m_Tslot * m_TS);
            float end = static_cast<float>(m_Tno_token + m_Tslot * (m_TS + 2u));
            // With Tno_token 500, Tslot 10 and TS 5 the slot is [550, 570): before 550 the wait
            // runs to its start, inside it the poll is due at once, and from 570 on NoTokenStep
            // does nothing until the silence timer starts again.
            if (silence < wait) {
                if (m_EventCount > m_Nmin_octets) return 0;
                at(wait);
            } else if (silence < end) {
                return 0;
            }
            break;
        }
        case MSTPMasterState::UseToken:
        case MSTPMasterState::DoneWithToken:
        case MSTPMasterState::AnswerDataRequest:
            return -1;
        case MSTPMasterState::WaitForReply:
            if (m_ReceivedValidFrame || m_ReceivedInvalidFrame) return 0;
            // WaitForReplyStep tests for more than the timeout, so waking exactly on it would find
            // nothing to do; hence the small addition.
            at(static_cast<float>(m_Treply_timeout) + after);
            break;
        case MSTPMasterState::PassToken:
            if (silence < usage && m_EventCount > m_Nmin_octets) return 0;
            // PassTokenStep acts at the timeout itself, so no addition is needed here.
            at(usage);
            break;
        case MSTPMasterState::PollForMaster:
            if (m_ReceivedValidFrame || m_ReceivedInvalidFrame) return 0;
            // A sole master's poll ends only above the timeout, while the other cases accept
            // equality; waking slightly late serves both.
            at(usage + after);
            break;
    }
    // A limit already passed gives 0, never a negative wait that could be read as "cannot say".
    return due > silence ? due - silence : 0;
}

void CMSTP::RunMaster() {
    switch (m_MasterState) {
        case MSTPMasterState::Idle:
            MasterIdleStep();
            break;
        case MSTPMasterState::NoToken:
            NoTokenStep();
            break;
        case MSTPMasterState::UseToken:
            UseTokenStep();
            break;
        case MSTPMasterState::WaitForReply:
            WaitForReplyStep();
            break;
        case MSTPMasterState::DoneWithToken:
            DoneWithTokenStep();
            break;
        case MSTPMasterState::PassToken:
            PassTokenStep();
            break;
        case MSTPMasterState::PollForMaster:
            PollForMasterStep();
            break;
        case MSTPMasterState::AnswerDataRequest:
            // Requests are answered with Reply-Postponed from Idle, so no step leads to this
            // state.
            assert(false && "AnswerDataRequest is never entered");
            break;
    }
}

void CMSTP::MasterIdleStep() {
    // The only way into NoToken: the line has been quiet for so long that the token counts as
    // lost.
    if (m_SilenceTimer >= static_cast<float>(m_Tno_token)) {
        m_MasterState = MSTPMasterState::NoToken;
        return;
    }
    if (!m_ReceivedValidFrame) return;
    MSTPFrameType type = static_cast<MSTPFrameType>(m_FrameType);
    if (m_DestinationAddress == m_TS) {
        switch (type) {
            case MSTPFrameType::Token:
                m_ReceivedValidFrame = 0;
                // A new token brings a full allowance of Nmax_info_frames, and its arrival proves
                // that another master exists, so the sole master flag falls.
                m_FrameCount = 0;
                m_AS = m_SourceAddress;
                m_SoleMaster = 0;
                m_MasterState = MSTPMasterState::UseToken;
                break;
            case MSTPFrameType::PollForMaster:
                SendControlFrame(MSTPFrameType::ReplyToPollForMaster, m_SourceAddress);
                m_ReceivedValidFrame = 0;
                break;
            case MSTPFrameType::TestResponse:
            case MSTPFrameType::DataNotExpectingReply:
                Deliver();
                m_ReceivedValidFrame = 0;
                break;
            case MSTPFrameType::DataExpectingReply:
            case MSTPFrameType::TestRequest:
                /* The stack answers through QueueMessage; the answer goes
                 * out when this station next holds the token. */
                m_ReceivedValidFrame = 0;
                // Sent before Deliver so that the requester's wait does not include the time the
                // callback takes.
                SendControlFrame(MSTPFrameType::ReplyPostponed, m_SourceAddress);
                m_RetryCount = 0;
                Deliver();
                break;
            default:
                break;
        }
    } else if (m_DestinationAddress == kBroadcast) {
        switch (type) {
            case MSTPFrameType::TestResponse:
            case MSTPFrameType::DataNotExpectingReply:
                Deliver();
                m_ReceivedValidFrame = 0;
                break;
            // A broadcast reaches many stations at once, so these are dropped: one token must not
            // gain several holders, nor one request several simultaneous replies.
            case MSTPFrameType::Token:
            case MSTPFrameType::DataExpectingReply:
            case MSTPFrameType::TestRequest:
                m_ReceivedValidFrame = 0;
                break;
            default:
                break;
        }
    } else {
        // Traffic between other stations is cleared, or a later state would take the flag for an
        // answer to its own frame.
        m_ReceivedValidFrame = 0;
    }
}

void CMSTP::NoTokenStep() {
    float wait = static_cast<float>(m_Tno_token + m_Tslot * m_TS);
    float end = static_cast<float>(m_Tno_token + m_Tslot * (m_TS + 2u));
    // More than Nmin_octets events before this station's slot mean that another master is active,
    // so the claim to the token is given up.
    if (m_SilenceTimer < wait && m_EventCount > m_Nmin_octets) {
        m_EventCount = 0;
        m_MasterState = MSTPMasterState::Idle;
    } else if (m_SilenceTimer >= wait && m_SilenceTimer < end) {
        // The slot depends on TS, so stations that lost the token together do not all start
        // polling at the same moment; the lowest address comes first.
        unsigned poll = m_TS + 1u;
        if (poll > m_Nmax_master) poll = 0;
        // Reached only when TS and Nmax_master are both 0; it keeps the station from polling
        // itself.
        if (poll == m_TS) poll = m_TS + 1u;
        m_PS = static_cast<uint8_t>(poll);
        SendControlFrame(MSTPFrameType::PollForMaster, m_PS);
        m_RetryCount = 0;
        // NS equal to TS stands for "no successor known". DoneWithTokenStep, PassTokenStep and
        // PollForMasterStep all branch on it.
        m_NS = m_TS;
        m_TokenCount = 0;
        m_EventCount = 0;
        m_MasterState = MSTPMasterState::PollForMaster;
    }
}

void CMSTP::UseTokenStep() {
    if (m_QueueLength == 0) {
        // The first empty visit after a sent frame only changes the mark and stays in UseToken. A
        // message queued before the next Loop can therefore still go out on this token.
        if (m_SendPending == 0xFE) {
            m_SendPending = 0xFF;
            return;
        }
        // Counts the allowance as used up. Otherwise DoneWithTokenStep would choose
        // "SendAnotherFrame" and the two states would alternate with nothing to send.
        m_FrameCount = m_Nmax_info_frames;
        m_MasterState = MSTPMasterState::DoneWithToken;
        return;
    }
    // The queued length includes room for the frame header, and the NPDU follows it with the
    // control octet second, so at least two data octets are needed before it is read. A 17-octet
    // answer with control octet 0x00 is queued as 25 and goes out as DataNotExpectingReply.
    uint16_t dataLength = static_cast<uint16_t>(m_QueueLength - kHeaderLength);
    int expectReply =
        dataLength >= 2 && (m_SendBuffer[kHeaderLength + 1] & mstp::kNpduExpectingReply) ? 1 : 0;
    printf("\nFYI: Sending custom frame, length=%d, expect_reply=%d\n", m_QueueLength, expectReply);
    uint16_t total = m_QueueLength;
    m_QueueLength = 0;
    SendFrame(
        expectReply ? MSTPFrameType::DataExpectingReply : MSTPFrameType::DataNotExpectingReply,
        m_QueueDestination, m_SendBuffer, total);
    m_SendPending = 0xFE;
    ++m_FrameCount;
    // Only a request keeps the token here waiting for an answer; after any other frame the token
    // can move on at once.
    m_MasterState = expectReply ? MSTPMasterState::WaitForReply : MSTPMasterState::DoneWithToken;
}

void CMSTP::WaitForReplyStep() {
    if (m_SilenceTimer > static_cast<float>(m_Treply_timeout)) {
        Note("ReplyTimeout");
        // A silent partner costs the rest of the allowance, so the token is passed on instead of
        // risking another full timeout. The other outcomes that lead to DoneWithToken leave the
        // count alone and may send again.
        m_FrameCount = m_Nmax_info_frames;
        m_MasterState = MSTPMasterState::DoneWithToken;
        return;
    }
    if (m_ReceivedInvalidFrame) {
        Note("InvalidFrame");
        m_ReceivedInvalidFrame = 0;
        m_MasterState = MSTPMasterState::DoneWithToken;
        return;
    }
    if (!m_ReceivedValidFrame) return;
    MSTPFrameType type = static_cast<MSTPFrameType>(m_FrameType);
    if (m_DestinationAddress == m_TS &&
        (type == MSTPFrameType::TestResponse || type == MSTPFrameType::DataNotExpectingReply)) {
        Note("ReceivedReply");
        Deliver();
        m_ReceivedValidFrame = 0;
        m_MasterState = MSTPMasterState::DoneWithToken;
    } else if (m_DestinationAddress == m_TS && type == MSTPFrameType::ReplyPostponed) {
        // The real answer comes later as a separate data frame and is then delivered from Idle.
        Note("ReceivedPostpone");
        m_ReceivedValidFrame = 0;
        m_MasterState = MSTPMasterState::DoneWithToken;
    } else {
        // Some other station is sending as if it held the token. Going to Idle without passing
        // ours on avoids having two tokens on the line.
        Note("ReceivedUnexpectedFrame");
        m_ReceivedValidFrame = 0;
        m_MasterState = MSTPMasterState::Idle;
    }
}

void CMSTP::DoneWithTokenStep() {
    // m_TokenCount counts token rounds since the last maintenance poll. With an Npoll of 50,
    // polling becomes due when it reaches 49.
    const uint32_t lastToken = m_Npoll - 1;
    if (m_FrameCount < m_Nmax_info_frames) {
        Note("SendAnotherFrame");
        m_MasterState = MSTPMasterState::UseToken;
    } else if (m_TokenCount < lastToken && m_SoleMaster) {
        // A sole master has nobody to pass to, so it starts a new round with a fresh allowance and
        // sends no frame.
        m_FrameCount = 0;
        ++m_TokenCount;
        m_MasterState = MSTPMasterState::UseToken;
    } else if ((m_TokenCount < lastToken && m_NS != m_TS && !m_SoleMaster) ||
               (m_NS != m_TS && m_NS == (m_TS + 1u) % (m_Nmax_master + 1u))) {
        // Taken while no poll is due, and also whenever NS directly follows TS: with TS 5 and NS 6
        // there is no address between them to poll.
        ++m_TokenCount;
        SendControlFrame(MSTPFrameType::Token, m_NS);
        m_RetryCount = 0;
        m_EventCount = 0;
        m_MasterState = MSTPMasterState::PassToken;
    } else if (m_TokenCount >= lastToken && AfterPoll() != m_NS) {
        // One address of the gap is polled per token. The count is not reset here, so each
        // following token polls the next one: with TS 5, NS 9 and PS 6 this polls 7, then 8, after
        // which AfterPoll equals NS.
        m_PS = NextStation(m_PS);
        SendControlFrame(MSTPFrameType::PollForMaster, m_PS);
        m_RetryCount = 0;
        m_MasterState = MSTPMasterState::PollForMaster;
    } else if (m_TokenCount >= lastToken && AfterPoll() == m_NS && !m_SoleMaster) {
        Note("ResetMaintenancePFM");
        // The gap has been searched. PS returns to TS so the next search starts at TS+1, and the
        // count starts at 1 because this token is already part of the new cycle.
        m_PS = m_TS;
        SendControlFrame(MSTPFrameType::Token, m_NS);
        m_RetryCount = 0;
        m_EventCount = 0;
        m_TokenCount = 1;
        m_MasterState = MSTPMasterState::PassToken;
    } else if (m_TokenCount >= lastToken && AfterPoll() == m_NS && m_SoleMaster) {
        // For a sole master NS is TS, so the new search begins just after its own address. The
        // remaining polls wait until the count reaches Npoll - 1 again.
        m_PS = NextStation(m_NS);
        Note("SoleMasterRestartMaintenancePFM");
        SendControlFrame(MSTPFrameType::PollForMaster, m_PS);
        m_RetryCount = 0;
        m_NS = m_TS;
        m_EventCount = 0;
        m_TokenCount = 1;
        m_MasterState = MSTPMasterState::PollForMaster;
    } else if (!m_SoleMaster && m_NS == m_TS) {
        // Not a sole master, but no successor known, as when a token arrives before a search has
        // found one. The earlier branches take all other combinations, so one call always leaves
        // DoneWithToken.
        m_PS = static_cast<uint8_t>((m_NS + 1u) % (m_Nmax_master + 1u));
        SendControlFrame(MSTPFrameType::PollForMaster, m_PS);
        m_RetryCount = 0;
        m_MasterState = MSTPMasterState::PollForMaster;
    }
}

void CMSTP::PassTokenStep() {
    const float usage = static_cast<float>(m_Tusage_timeout);
    // The event count was zeroed when the token went out, so what it holds now came afterwards and
    // shows that the successor is using the token.
    if (m_SilenceTimer < usage && m_EventCount > m_Nmin_octets) {
        m_MasterState = MSTPMasterState::Idle;
    } else if (m_SilenceTimer >= usage && m_RetryCount < m_Nretry_token && m_NS != m_TS) {
        Note("RetrySendToken");
        ++m_RetryCount;
        SendControlFrame(MSTPFrameType::Token, m_NS);
        m_EventCount = 0;
    } else if (m_SilenceTimer >= usage) {
        // The successor is given up after its retries. With TS 5 and a lost NS 9, polling goes on
        // from 10 through Nmax_master and 0 up to 4.
        m_PS = NextStation(m_NS);
        SendControlFrame(MSTPFrameType::PollForMaster, m_PS);
        m_RetryCount = 0;
        m_NS = m_TS;
        m_TokenCount = 0;
        m_EventCount = 0;
        m_MasterState = MSTPMasterState::PollForMaster;
    }
}

void CMSTP::PollForMasterStep() {
    const float usage = static_cast<float>(m_Tusage_timeout);
    if (m_ReceivedValidFrame) {
        if (m_DestinationAddress == m_TS &&
            static_cast<MSTPFrameType>(m_FrameType) == MSTPFrameType::ReplyToPollForMaster) {
            Note("ReceivedReplyToPFM");
            m_SoleMaster = 0;
            m_NS = m_SourceAddress;
            // Without this the octets of the reply itself would look to PassTokenStep like use of
            // the token about to be sent.
            m_EventCount = 0;
            SendControlFrame(MSTPFrameType::Token, m_NS);
            m_TokenCount = 0;
            m_RetryCount = 0;
            // Starts the next maintenance search at TS+1, since the gap now ends at the new
            // successor.
            m_PS = m_TS;
            m_ReceivedValidFrame = 0;
            m_MasterState = MSTPMasterState::PassToken;
        } else {
            Note("ReceivedUnexpectedFrame");
            m_ReceivedValidFrame = 0;
            m_MasterState = MSTPMasterState::Idle;
        }
        return;
    }
    if (m_SoleMaster) {
        if (m_SilenceTimer > usage || m_ReceivedInvalidFrame) {
            // No usable answer to a sole master's poll: it still holds the token and begins a new
            // round. A damaged frame counts as no answer and ends the wait early.
            m_FrameCount = 0;
            m_ReceivedInvalidFrame = 0;
            m_MasterState = MSTPMasterState::UseToken;
        }
    } else if (m_NS != m_TS) {
        // An unanswered maintenance poll does not disturb the ring; the token goes to the
        // successor already known.
        if (m_SilenceTimer >= usage || m_ReceivedInvalidFrame) {
            m_EventCount = 0;
            SendControlFrame(MSTPFrameType::Token, m_NS);
            m_RetryCount = 0;
            m_ReceivedInvalidFrame = 0;
            m_MasterState = MSTPMasterState::PassToken;
        }
    } else if (AfterPoll() != m_NS && (m_SilenceTimer >= usage || m_ReceivedInvalidFrame)) {
        // Still looking for a first successor, so the token is kept and the next address polled.
        m_PS = NextStation(m_PS);
        SendControlFrame(MSTPFrameType::PollForMaster, m_PS);
        m_RetryCount = 0;
        m_ReceivedInvalidFrame = 0;
    } else if (AfterPoll() == m_NS && (m_SilenceTimer > usage || m_ReceivedInvalidFrame)) {
        // Every address from the start of the search up to the one before TS has stayed silent.
        Note("FYI: declare_sole_master");
        m_SoleMaster = 1;
        m_FrameCount = 0;
        m_ReceivedInvalidFrame = 0;
        m_MasterState = MSTPMasterState::UseToken;
    }
}
