// BIC 938 family, in process: the boiler's power and the intent of a table
// write across faults. Against bic-sim's profile 938 on a pty with a real
// SQLite store; the controller's words are read back from it afresh, and
// table checksums are computed here (CRC-16/MODBUS over the registers, low
// byte first). The family's pauses are not slept: each one calls the
// test's hook, which changes what the simulator does next.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "bic938.h"
#include "device_test_support.h"
#include "family_frames_support.h"
#include "local_store_fixture.h"

namespace {

using famtest::set_list;
using famtest::SetItem;

std::function<void(unsigned)> on_pause;

void call_pause_hook(unsigned ms) {
    if (on_pause) on_pause(ms);
}

constexpr uint16_t kPower = 0x0505;  // boiler-enable, 1 on

// The boiler-off words among the controller's requests.
int off_words(const std::vector<kestsim::Request> &log) {
    int n = 0;
    for (const kestsim::Request &r : log)
        n += r.function == 6 && r.address == kPower && r.data == std::vector<uint16_t>{0};
    return n;
}

// CRC-16/MODBUS, bit by bit.
uint16_t crc16_modbus(const std::vector<uint8_t> &bytes) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; i++) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// A device over profile 938 model 1, loaded once, with its pauses hooked.
class Rig {
  public:
    explicit Rig(const std::string &map = "", std::vector<std::string> sim_args = {})
        : rig_(args(dir_.path(), map, sim_args), 1000, "938") {
        on_pause = nullptr;
        dev_ = rig_.create();
        EXPECT_NE(dev_, nullptr);
        if (dev_ == nullptr) return;
        dev_->pause = call_pause_hook;
        volatile sig_atomic_t stop = 0;
        EXPECT_EQ(DEVICE_OK, device_load_parameters(dev_, true, &stop));
    }
    ~Rig() { on_pause = nullptr; }
    device_t *dev() { return dev_; }
    kestsim::SimProcess &sim() { return rig_.sim(); }
    std::vector<std::string> writes() { return famtest::writes(sim().requests()); }

    device_error_t write(const std::vector<SetItem> &items) {
        param_value_model_t **set = set_list(items);
        device_error_t err = dev_->write_params(set, dev_);
        set_list_free(set);
        return err;
    }
    device_error_t resume(const ls_intent_t &intent) {
        EXPECT_EQ(DEVICE_OK, device_lock(dev_));
        device_error_t err = bic938_resume_intent(dev_, &intent);
        EXPECT_EQ(DEVICE_OK, device_unlock(dev_));
        return err;
    }
    // The controller's register, read from it now; -1 when it does not answer.
    int word(uint16_t reg) {
        uint16_t v = 0;
        if (bic_load_range_normal(rig_.bic(), reg, reg) != BIC_OK ||
            bic_read_register(rig_.bic(), reg, &v) != BIC_OK)
            return -1;
        return v;
    }
    // Table 4-5 (0x0480-0x0504) as the controller holds it carries its checksum.
    bool table_45_valid() {
        if (bic_load_range_normal(rig_.bic(), 0x0480, 0x04FA) != BIC_OK ||
            bic_load_range_normal(rig_.bic(), 0x04FB, 0x0504) != BIC_OK)
            return false;
        std::vector<uint8_t> bytes;
        uint16_t v = 0;
        for (uint16_t reg = 0x0480; reg < 0x0504; reg++) {
            bic_read_register(rig_.bic(), reg, &v);
            bytes.push_back((uint8_t)(v & 0xFF));
            bytes.push_back((uint8_t)(v >> 8));
        }
        bic_read_register(rig_.bic(), 0x0504, &v);
        return crc16_modbus(bytes) == v;
    }
    // The "938-tables" row of the store, if any.
    bool intent(ls_intent_t *out) {
        ls_intent_t **all = nullptr;
        EXPECT_EQ(LS_OK, ls_get_intents(rig_.ls(), &all));
        bool found = false;
        for (ls_intent_t **p = all; all != nullptr && *p != nullptr; p++) {
            if (strcmp((*p)->kind, LS_INTENT_938_TABLES) != 0) continue;
            found = true;
            *out = **p;
            out->kind = const_cast<char *>(LS_INTENT_938_TABLES);
            out->set_list = nullptr;
            out->timestamp = nullptr;
        }
        ls_free_intents(all);
        return found;
    }
    std::string db_path() const { return rig_.dir() + "/local_store.db"; }

  private:
    static std::vector<std::string> args(const std::string &dir, const std::string &map,
                                         std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--model", "1", "--map", kestsim::write_map(dir, map + "\n")});
        return extra;
    }
    devtest::TempDir dir_;
    devtest::QrzRig rig_;
    device_t *dev_ = nullptr;
};

// bms-power-max (0x04F5) and bms-setpoint-min-volts (0x04F0) are in table
// 4-5, which the controller takes only with the boiler off.
const std::vector<SetItem> table_45_write = {{"bms-power-max", VALUE_TYPE_FLOAT, 50.0, nullptr}};

// A table 4-5 write after which the controller refuses the switch-on
// words: the row that owes the boiler the switch-on stays open in *row.
void LeaveSwitchOnOwed(Rig &rig, ls_intent_t *row) {
    on_pause = [&](unsigned ms) {
        if (ms == 5000) rig.sim().control("exception 0x0505-0x0505 6 6");
    };
    EXPECT_NE(DEVICE_OK, rig.write(table_45_write));
    on_pause = nullptr;
    ASSERT_TRUE(rig.intent(row));
    ASSERT_TRUE(row->boiler_off);
}

// The table write decides from the power the controller reports at that
// moment, not from what the last pass left in the cache: a boiler switched
// off since stays off, one switched on since is switched off around the
// table and on again. The resume check does the same.
TEST(Bic938Power, DecidesFromTheControllersPowerNotTheCache) {
    struct Case {
        const char *what;
        const char *map;
        int now;  // the controller's power after the load
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        {"switched off since the load", "", 0, {"04F5=01F4", "0480*123", "04FB*10"}},
        {"switched on since the load",
         "0x0505 0x0000",
         1,
         {"04F5=01F4", "0505=0000", "0480*123", "04FB*10", "0505=0001"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.map);
        ASSERT_NE(rig.dev(), nullptr);
        rig.sim().control("set 0x0505 " + std::to_string(c.now));
        rig.sim().clear_log();
        EXPECT_EQ(DEVICE_OK, rig.write(table_45_write));
        EXPECT_EQ(c.frames, rig.writes());
        EXPECT_EQ(c.now, rig.word(kPower)) << "the boiler ends as the controller had it";
        EXPECT_TRUE(rig.table_45_valid());
        ls_intent_t row = {};
        EXPECT_FALSE(rig.intent(&row));
    }

    SCOPED_TRACE("resume");
    Rig rig;
    ASSERT_NE(rig.dev(), nullptr);
    rig.sim().control("set 0x0505 0");  // the cache still says on
    rig.sim().clear_log();
    ls_intent_t owed = {};
    owed.kind = const_cast<char *>(LS_INTENT_938_TABLES);
    owed.boiler_off = true;
    owed.phase = 1;
    EXPECT_EQ(DEVICE_OK, rig.resume(owed));
    EXPECT_EQ(std::vector<std::string>({"0505=0001"}), rig.writes());
    EXPECT_EQ(1, rig.word(kPower));
}

// An on word the controller refused once, or took but answered too late,
// is tried again within the write after a fresh read of the power: the
// write ends with the boiler on and no intent left.
TEST(Bic938Power, OnWordTriedAgainWithinTheWrite) {
    struct Case {
        const char *what;
        const char *after_table;  // at the pause after the table
        const char *next;         // at the pause after that
        int on_words;             // on words on the line
    };
    const Case cases[] = {
        // The link sends a refused write three times.
        {"refused once", "exception 0x0505-0x0505 6 6", "exception clear", 4},
        {"answered late", "late-next 1500", nullptr, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        ASSERT_NE(rig.dev(), nullptr);
        rig.sim().clear_log();
        int seen = 0;
        on_pause = [&](unsigned ms) {
            if (ms == 5000 && seen == 0) {
                seen = 1;
                rig.sim().control(c.after_table);
            } else if (seen == 1 && c.next != nullptr) {
                seen = 2;
                rig.sim().control(c.next);
            }
        };
        EXPECT_EQ(DEVICE_OK, rig.write(table_45_write));
        on_pause = nullptr;
        int on_words = 0;
        for (const std::string &f : rig.writes()) on_words += f == "0505=0001";
        EXPECT_EQ(c.on_words, on_words);
        EXPECT_EQ(1, rig.word(kPower));
        EXPECT_TRUE(rig.table_45_valid());
        ls_intent_t row = {};
        EXPECT_FALSE(rig.intent(&row)) << "nothing left to restore";
    }
}

// An on word the controller keeps refusing: the write tries a bounded
// number of times and keeps its intent (tables done, the boiler owed a
// switch-on). Then either the resume, called again and again as the
// update passes call it, switches the boiler on once the controller takes
// the word, without rewriting the table; or a second table write takes the
// intent over and switches the boiler on at its end.
TEST(Bic938Power, BoilerLeftOffIsSwitchedOnByTheResumeOrTheNextWrite) {
    for (bool next_write : {false, true}) {
        SCOPED_TRACE(next_write ? "next write" : "resume");
        Rig rig;
        ASSERT_NE(rig.dev(), nullptr);
        rig.sim().clear_log();
        on_pause = [&](unsigned ms) {
            if (ms == 5000) rig.sim().control("exception 0x0505-0x0505 6 6");
        };
        EXPECT_NE(DEVICE_OK, rig.write(table_45_write));
        on_pause = nullptr;
        int refused = 0;
        for (const kestsim::Request &r : rig.sim().requests())
            refused += r.function == 6 && r.address == kPower && r.data == std::vector<uint16_t>{1};
        EXPECT_GT(refused, 3) << "more than one write of the on word";
        EXPECT_LE(refused, 12) << "a bounded number";
        EXPECT_EQ(0, rig.word(kPower));
        EXPECT_TRUE(rig.table_45_valid());
        ls_intent_t row = {};
        ASSERT_TRUE(rig.intent(&row)) << "the write keeps what must be restored";
        EXPECT_TRUE(row.boiler_off);
        EXPECT_NE(0u, row.tables & (1u << 5));

        if (next_write) {
            rig.sim().control("exception clear");
            rig.sim().clear_log();
            // bms-setpoint-min-volts 4.56 V as 456.
            EXPECT_EQ(DEVICE_OK,
                      rig.write({{"bms-setpoint-min-volts", VALUE_TYPE_FLOAT, 4.56, nullptr}}));
            EXPECT_EQ(std::vector<std::string>({"04F0=01C8", "0480*123", "04FB*10", "0505=0001"}),
                      rig.writes())
                << "the boiler is already off for the table";
        } else {
            for (int pass = 0; pass < 2; pass++) {
                EXPECT_NE(DEVICE_OK, rig.resume(row));
                EXPECT_EQ(0, rig.word(kPower));
                ASSERT_TRUE(rig.intent(&row));
                EXPECT_TRUE(row.boiler_off);
            }
            rig.sim().control("exception clear");
            rig.sim().clear_log();
            EXPECT_EQ(DEVICE_OK, rig.resume(row));
            EXPECT_EQ(std::vector<std::string>({"0505=0001"}), rig.writes())
                << "the table is not written again";
            EXPECT_EQ(DEVICE_OK, rig.resume(row)) << "called once more: nothing to do";
            EXPECT_EQ(std::vector<std::string>({"0505=0001"}), rig.writes());
        }
        EXPECT_EQ(1, rig.word(kPower));
        EXPECT_TRUE(rig.table_45_valid());
        if (next_write) {
            EXPECT_FALSE(rig.intent(&row));
        }
    }
}

// An operator's "boiler-enable" true that the controller refuses changes
// nothing the open intent owes: the switch-on is still done later.
TEST(Bic938Power, RefusedOperatorsOnKeepsTheSwitchOnOwed) {
    Rig rig;
    ASSERT_NE(rig.dev(), nullptr);
    ls_intent_t row = {};
    ASSERT_NO_FATAL_FAILURE(LeaveSwitchOnOwed(rig, &row));

    EXPECT_NE(DEVICE_OK, rig.write({{"boiler-enable", VALUE_TYPE_BOOLEAN, 1, nullptr}}));
    EXPECT_EQ(0, rig.word(kPower));
    ASSERT_TRUE(rig.intent(&row)) << "the row that owes the switch-on is kept";
    EXPECT_TRUE(row.boiler_off);

    rig.sim().control("exception clear");
    rig.sim().clear_log();
    EXPECT_EQ(DEVICE_OK, rig.resume(row));
    EXPECT_EQ(std::vector<std::string>({"0505=0001"}), rig.writes());
    EXPECT_EQ(1, rig.word(kPower));
}

// A write whose later item fails after an earlier item of table 4-5 was
// written leaves no wrong checksum behind: the table is rewritten from
// what the controller holds (the boiler off around it), and no intent is
// left once that is done.
TEST(Bic938Power, FailedItemAfterATableItemLeavesTheChecksumRight) {
    struct Case {
        const char *what;
        std::vector<std::string> sim;
        SetItem second;
    };
    const Case cases[] = {
        {"limit broken", {}, {"bms-power-max", VALUE_TYPE_FLOAT, 101.0, nullptr}},
        // modulation-factor: 0x0644 in table 9, its writes refused.
        {"write refused",
         {"--exception", "0x0644-0x0644:6:6"},
         {"modulation-factor", VALUE_TYPE_FLOAT, 50.0, nullptr}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig("", c.sim);
        ASSERT_NE(rig.dev(), nullptr);
        rig.sim().clear_log();
        EXPECT_NE(DEVICE_OK, rig.write({{"bms-setpoint-min-volts", VALUE_TYPE_FLOAT, 4.56, nullptr},
                                        c.second}));
        EXPECT_TRUE(rig.table_45_valid()) << "table 4-5 carries its checksum";
        EXPECT_EQ(456, rig.word(0x04F0)) << "the item written stays";
        EXPECT_EQ(1, rig.word(kPower));
        std::vector<std::string> frames = rig.writes();
        auto at = [&](const std::string &f) {
            for (size_t i = 0; i < frames.size(); i++)
                if (frames[i] == f) return (int)i;
            return -1;
        };
        EXPECT_LT(at("0505=0000"), at("0480*123")) << "the boiler off for the table";
        EXPECT_GE(at("0505=0000"), 0);
        EXPECT_GT(at("0505=0001"), at("04FB*10"));
        ls_intent_t row = {};
        EXPECT_FALSE(rig.intent(&row));
    }
}

// A write whose intent the store refuses sends nothing to the controller
// and answers with the store's error; a write that needs no intent (table
// 6 alone) goes on.
TEST(Bic938Power, IntentTheStoreRefusesWritesNothing) {
    Rig rig;
    ASSERT_NE(rig.dev(), nullptr);
    {
        RawDb raw(rig.db_path());
        ASSERT_TRUE(
            raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON ls_intents "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    rig.sim().clear_log();
    EXPECT_EQ(DEVICE_ERR_LOCAL_STORE, rig.write(table_45_write));
    EXPECT_EQ(std::vector<std::string>(), rig.writes());
    EXPECT_EQ(DEVICE_OK, rig.write({{"boiler-enable", VALUE_TYPE_BOOLEAN, 0, nullptr}}));
    EXPECT_EQ(std::vector<std::string>({"0505=0000"}), rig.writes());
}

// An item that changes nothing at the controller (refused before any
// frame goes out, "Maybe" being no member type; or refused by the
// controller) leaves no table in change and no intent: even with table
// 4-5's checksum wrong at the controller (0x0504 changed after the
// simulator seeded it), the write sends nothing but the item's own frames.
TEST(Bic938Power, ItemThatChangedNothingLeavesNothingInChange) {
    struct Case {
        const char *what;
        std::vector<std::string> sim;
        const char *value;
        bool item_sent;  // the item's own write went out (and was refused)
    };
    const Case cases[] = {
        {"refused before any frame", {}, "Maybe", false},
        // cascade-leader-default-condensing: the low byte of 0x04B7.
        {"refused by the controller", {"--exception", "0x04B7-0x04B7:3:6"}, "Condensing", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig("0x0504 0x1234", c.sim);
        ASSERT_NE(rig.dev(), nullptr);
        rig.sim().clear_log();
        EXPECT_NE(
            DEVICE_OK,
            rig.write({{"cascade-leader-default-condensing", VALUE_TYPE_STRING, 0, c.value}}));
        int item_frames = 0;
        for (const kestsim::Request &r : rig.sim().requests()) {
            if (r.function != 6 && r.function != 16) continue;
            EXPECT_EQ(0x04B7, r.address) << "only the item's own write";
            EXPECT_EQ("exception:3", r.reply);
            item_frames++;
        }
        EXPECT_EQ(c.item_sent, item_frames > 0);
        ls_intent_t row = {};
        EXPECT_FALSE(rig.intent(&row)) << "no intent left";
        EXPECT_EQ(1, rig.word(kPower));
    }
}

// A row left by the last run whose table the controller refuses, or whose
// boiler-off word it refuses: the resume, called again and again as the
// update pass calls it, sends the boiler-off word for it once in this run
// (later calls write nothing), and leaves the boiler on as it found it.
TEST(Bic938Power, RefusedRetrySwitchesTheBoilerOffOnce) {
    struct Case {
        const char *what;
        std::vector<std::string> sim;
    };
    const Case cases[] = {
        {"table refused", {"--exception", "0x04FB-0x0504:3:16"}},
        {"off word refused", {"--exception", "0x0505-0x0505:3:6"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig("0x0504 0x1234", c.sim);
        ASSERT_NE(rig.dev(), nullptr);
        rig.sim().clear_log();
        ls_intent_t row = {};
        row.kind = const_cast<char *>(LS_INTENT_938_TABLES);
        row.tables = 1u << 5;
        EXPECT_NE(DEVICE_OK, rig.resume(row));
        std::vector<kestsim::Request> first = rig.sim().requests();
        EXPECT_GE(off_words(first), 1);
        EXPECT_EQ(1, rig.word(kPower));
        for (int call = 0; call < 3; call++) {
            rig.intent(&row);
            rig.sim().clear_log();
            EXPECT_NE(DEVICE_OK, rig.resume(row));
            EXPECT_EQ(std::vector<std::string>(), rig.writes()) << "call " << call + 2;
        }
        EXPECT_EQ(1, rig.word(kPower));
    }
}

// The boiler switched on at its panel while the reads of its power fail:
// the cache still says off, and the operator's "off" goes to the
// controller all the same.
TEST(Bic938Power, OperatorsPowerGoesOutWhateverTheCacheSays) {
    Rig rig("0x0505 0");
    ASSERT_NE(rig.dev(), nullptr);
    rig.sim().control("exception 0x0505-0x0505 2 3");
    rig.sim().control("set 0x0505 1");
    EXPECT_EQ(-1, rig.word(kPower)) << "the power cannot be read";
    rig.sim().clear_log();
    EXPECT_EQ(DEVICE_OK, rig.write({{"boiler-enable", VALUE_TYPE_BOOLEAN, 0, nullptr}}));
    EXPECT_EQ(std::vector<std::string>({"0505=0000"}), rig.writes());
    rig.sim().control("exception clear");
    EXPECT_EQ(0, rig.word(kPower));
}

// An open intent owes the boiler a switch-on (its on words were refused).
// The operator's "off", the cache already showing off, goes to the
// controller; only once the controller took it does the intent stop owing
// the switch-on.
TEST(Bic938Power, OwedSwitchOnEndsOnlyWithTheOperatorsOffTaken) {
    for (bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "off taken" : "off refused");
        Rig rig;
        ASSERT_NE(rig.dev(), nullptr);
        ls_intent_t row = {};
        ASSERT_NO_FATAL_FAILURE(LeaveSwitchOnOwed(rig, &row));
        if (taken) rig.sim().control("exception clear");
        rig.sim().clear_log();
        device_error_t err = rig.write({{"boiler-enable", VALUE_TYPE_BOOLEAN, 0, nullptr}});
        std::vector<std::string> frames = rig.writes();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ("0505=0000", frames[0]);
        if (taken) {
            EXPECT_EQ(DEVICE_OK, err);
            EXPECT_FALSE(rig.intent(&row) && row.boiler_off) << "nothing owed any more";
        } else {
            EXPECT_NE(DEVICE_OK, err);
            ASSERT_TRUE(rig.intent(&row));
            EXPECT_TRUE(row.boiler_off) << "the switch-on is still owed";
        }
        EXPECT_EQ(0, rig.word(kPower));
    }
}

// The store's intents cannot be read (a view over the rows that fails at
// every read, while saves and clears still reach the rows): this write's
// own intent might overwrite an open one that owes the boiler a switch-on,
// so nothing is written, and the open row stays as it was.
TEST(Bic938Power, UnreadableIntentsWriteNothing) {
    Rig rig;
    ASSERT_NE(rig.dev(), nullptr);
    RawDb raw(rig.db_path());
    ASSERT_TRUE(raw.exec(
        "INSERT INTO ls_intents (kind, tables, boiler_off, timestamp, phase) "
        "VALUES ('938-tables', 32, 1, '2026-01-01T00:00:00Z', 1);"
        "ALTER TABLE ls_intents RENAME TO ls_intent_rows;"
        "CREATE VIEW ls_intents AS SELECT * FROM ls_intent_rows "
        "UNION ALL SELECT json('unreadable'), NULL, 0, 0, '', 0;"
        "CREATE TRIGGER intents_save INSTEAD OF INSERT ON ls_intents BEGIN "
        "INSERT OR REPLACE INTO ls_intent_rows VALUES "
        "(NEW.kind, NEW.set_list, NEW.tables, NEW.boiler_off, NEW.timestamp, NEW.phase); END;"
        "CREATE TRIGGER intents_clear INSTEAD OF DELETE ON ls_intents BEGIN "
        "DELETE FROM ls_intent_rows WHERE kind = OLD.kind; END;"));
    const std::vector<std::vector<SetItem>> writes = {
        table_45_write, {{"boiler-enable", VALUE_TYPE_BOOLEAN, 0, nullptr}}};
    for (const std::vector<SetItem> &items : writes) {
        SCOPED_TRACE(items[0].name);
        rig.sim().clear_log();
        EXPECT_EQ(DEVICE_ERR_LOCAL_STORE, rig.write(items));
        EXPECT_EQ(std::vector<std::string>(), rig.writes());
        EXPECT_EQ(std::vector<std::string>({"938-tables|32|1|1"}),
                  raw.rows("SELECT kind, tables, boiler_off, phase FROM ls_intent_rows"));
    }
}

}  // namespace
