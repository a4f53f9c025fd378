/*
 * Tests how TFunctionMapper builds an ECU program. It covers the fixed model 8 program,
 * invalidation, the limits of the add operations, the shared instruction array, the byte form of
 * function records and the spelling of the name tables. Probe exposes the protected add operations
 * and takes a sync layout from the test; with manual set, it ignores Compile so lists built by
 * hand are not rebuilt when read. The Mapper fixture gives a controller on the default model,
 * which the tests treat as model 8. OtherModel switches to model 6 and wires a stub layout whose
 * injector and ignition counts must match the engine geometry.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/Dispatcher.h"
#include "ecu/link/TController.h"
#include "ecu/model/FunctionMapper.h"
#include "ecu/model/ZazSensors.h"
#include "fixtures/StubSyncLayout.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Lets EXPECT_EQ compare the fixed arrays from ToBytes with brace-listed byte vectors.
template <std::size_t N>
Bytes ToVector(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

using FakeSync = test::StubSyncLayout;

// Opens the add operations and supplies the sync layout.
class Probe : public TFunctionMapper {
 public:
  using TFunctionMapper::AddFunction;
  using TFunctionMapper::AddInstruction;
  using TFunctionMapper::AddParameter;
  using TFunctionMapper::AddTable;
  using TFunctionMapper::BuildInstructions;
  using TFunctionMapper::InputOperand;
  using TFunctionMapper::ResetLists;
  using TFunctionMapper::TFunctionMapper;
  // A null layout makes generation stop past the start with a compile error, as
  // MissingFuelSensorStopsTheProgramButClosesIt shows.
  ISyncLayout* SyncLayout() override { return sync; }
  // manual: the test builds the lists itself, readers must not recompile.
  void Compile() override {
    if (!manual) TFunctionMapper::Compile();
  }
  ISyncLayout* sync = nullptr;
  // Off by default, so a Probe compiles like the real mapper unless a test sets it.
  bool manual = false;
};

// Returns the stored exception's text, or an empty string when there is none, so a compile error
// can be compared as text.
std::string Message(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  }
  return "";
}

// Returns what() of the std::exception that fn throws, or an empty string if it returns. One
// EXPECT_EQ then checks both that it threw and which message it gave.
template <typename Fn>
std::string Raised(Fn fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

struct Mapper : ::testing::Test {
  QueueDispatcher dispatcher;
  TController c{dispatcher};
};

// Byte 0 of a table record is its slot and byte 9 its table id: table 1 sits in slot 0 and table
// 14 in slot 1. Every other id reports slot 255. With no functions, GetFunction(0) throws.
TEST_F(Mapper, Model8FixedProgram) {
  TFunctionMapper& m = c.GetFunctionMapper();
  EXPECT_EQ(m.GetParameters(), (std::vector<std::int32_t>{11, 10, 9, 7, 86, 87}));
  EXPECT_EQ(m.FunctionCount(), 0);
  EXPECT_EQ(m.TpsFunctionIndex(), -1);
  EXPECT_EQ(m.EctCompensationInput(), -1);
  EXPECT_EQ(m.IatCompensationInput(), -1);
  EXPECT_TRUE(m.GetInstructions().empty());
  EXPECT_EQ(m.LastCompileError(), nullptr);
  EXPECT_EQ(ToVector(m.GetTableInfo(1).ToBytes()),
            (Bytes{0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0}));
  EXPECT_EQ(ToVector(m.GetTableInfo(14).ToBytes()),
            (Bytes{0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x0E, 0, 0}));
  for (int id : {0, 2, 5, 13, 15, 200}) EXPECT_EQ(m.GetTableInfo(id).Slot, 255) << id;
  EXPECT_THROW(m.GetFunction(0), Exception);
}

// Parameters and tables keep their sizes while Compiled() is false. An update carrying only
// ecParams and ecLiveData ends with Compiled() true.
TEST_F(Mapper, RecompilesFromScratchAfterInvalidation) {
  TFunctionMapper& m = c.GetFunctionMapper();
  ASSERT_EQ(m.GetParameters().size(), 6u);
  // The sidestand switch invalidates the maps and the program.
  TEngineSetup s = c.GetEngineSetup();
  s.SetSidestand(!s.Sidestand());
  c.SetEngineSetup(s);
  EXPECT_FALSE(m.Compiled());
  EXPECT_EQ(m.GetParameters().size(), 6u);
  EXPECT_EQ(m.GetTables().size(), 2u);
  c.BeginUpdate();
  c.AddChanges(ecIdentity);
  c.EndUpdate();
  EXPECT_FALSE(m.Compiled());
  EXPECT_EQ(m.GetParameterValues().size(), 6u);
  EXPECT_EQ(m.GetTables().size(), 2u);
  // Other change words leave the compiled program alone.
  c.BeginUpdate();
  c.AddChanges(ecParams | ecLiveData);
  c.EndUpdate();
  EXPECT_TRUE(m.Compiled());
}

// Function codes run 16..47 for the first 32 functions, then jump to 192..207, so call 33 returns
// 192 and call 49 throws. Tables take slots 0..15, and parameters take codes 64 + list position.
TEST_F(Mapper, AddOperationsAndTheirLimits) {
  Probe p(c);  // model 8: 5 input records
  p.manual = true;
  p.ResetLists();
  TFunctionRecord r;
  std::vector<int> codes;
  for (int f = 0; f < 48; ++f) codes.push_back(p.AddFunction(r, false, false));
  EXPECT_EQ(codes[0], 16);
  EXPECT_EQ(codes[31], 47);
  EXPECT_EQ(codes[32], 192);
  EXPECT_EQ(codes[47], 207);
  EXPECT_EQ(Raised([&] { p.AddFunction(r, false, false); }), "Too many functions");

  for (int t = 0; t < 16; ++t) EXPECT_EQ(p.AddTable({.TableId = 3}, false, false), t);
  EXPECT_EQ(Raised([&] { p.AddTable({}, false, false); }), "Too many tables");

  // 200 & 0x7F = 72, which is why the list's front reads 72 and not 200.
  EXPECT_EQ(p.AddParameter(200), 64);  // the id's low 7 bits
  for (int k = 1; k < 128; ++k) EXPECT_EQ(p.AddParameter(k), 64 + k);
  EXPECT_EQ(p.GetParameters().front(), 72);
  EXPECT_EQ(Raised([&] { p.AddParameter(1); }), "Too many parameters");

  // Ordinary inputs are 48 + index (3 gives 51). The model's last input record maps to 239 whether
  // the model has 5 or 16 records.
  EXPECT_EQ(p.InputOperand(3), 51);
  EXPECT_EQ(p.InputOperand(4), 239);  // the last input record
  c.SetModelNumber(6);
  c.SetModel();  // 16 input records
  EXPECT_EQ(p.InputOperand(14), 62);
  EXPECT_EQ(p.InputOperand(15), 239);
  // No input: no code, rather than 47, which is function 31's result.
  EXPECT_EQ(Raised([&] { p.InputOperand(-1); }), "Undefined channel");
  // Codes end at 255; beyond, a wrapped code would name a table slot.
  EXPECT_EQ(p.InputOperand(31), 255);
  for (std::int32_t beyond : {32, 16 + 256, std::numeric_limits<std::int32_t>::max()})
    EXPECT_EQ(Raised([&] { p.InputOperand(beyond); }), "Undefined channel") << beyond;
}

// The 128-entry array holds the primary list from entry 0 upward and the secondary list from entry
// 127 downward. Each list is closed by kEndOfList.
TEST_F(Mapper, InstructionListsShareTheArrayWithoutOverlap) {
  Probe p(c);
  p.manual = true;
  p.ResetLists();
  p.AddInstruction(0xA, true, false);
  p.AddInstruction(0xB, true, false);
  p.AddInstruction(0x1, false, true);
  p.AddInstruction(0x2, false, true);
  p.BuildInstructions();
  std::vector<std::uint32_t> ins = p.GetInstructions();
  ASSERT_EQ(ins.size(), 128u);
  EXPECT_EQ(ins[0], 0xAu);
  EXPECT_EQ(ins[1], 0xBu);
  EXPECT_EQ(ins[2], kEndOfList);
  EXPECT_EQ(ins[127], 0x1u);
  EXPECT_EQ(ins[126], 0x2u);
  EXPECT_EQ(ins[125], kEndOfList);

  // No secondary list: its end entry is entry 127.
  p.ResetLists();
  p.AddInstruction(0xA, true, false);
  p.BuildInstructions();
  EXPECT_EQ(p.GetInstructions()[127], kEndOfList);

  // The two lists and both end entries fit 128 entries, never more.
  p.ResetLists();
  // 126 primary entries plus two end entries fill all 128. After that, neither list takes another
  // entry.
  for (int i = 0; i < 126; ++i) p.AddInstruction(1, true, false);
  EXPECT_EQ(Raised([&] { p.AddInstruction(1, true, false); }), "Too many instructions");
  EXPECT_EQ(Raised([&] { p.AddInstruction(1, false, true); }), "Too many instructions");
  p.BuildInstructions();
  EXPECT_EQ(p.GetInstructions()[126], kEndOfList);
  EXPECT_EQ(p.GetInstructions()[127], kEndOfList);

  p.ResetLists();
  // The secondary list has its own cap of 64: the 65th throws even with the primary list empty.
  // The primary list then fits 62, because 62 + 64 + 2 = 128. Its end sits at 62, the secondary's
  // end at 63, and the secondary's last-added entry at 64.
  for (int i = 0; i < 64; ++i) p.AddInstruction(2, false, true);
  EXPECT_EQ(Raised([&] { p.AddInstruction(2, false, true); }), "Too many instructions");
  for (int i = 0; i < 62; ++i) p.AddInstruction(1, true, false);
  EXPECT_EQ(Raised([&] { p.AddInstruction(1, true, false); }), "Too many instructions");
  p.BuildInstructions();
  const auto full = p.GetInstructions();
  EXPECT_EQ(full[61], 1u);
  EXPECT_EQ(full[62], kEndOfList);
  EXPECT_EQ(full[63], kEndOfList);
  EXPECT_EQ(full[64], 2u);
}

// The 16 bytes are Operation, four operand bytes, four Args words, ArgByte and Kind. Each word is
// low byte first, so 0x0102 becomes 02 01.
TEST_F(Mapper, FunctionRecordWireForm) {
  TFunctionRecord r;
  r.Operation = 0x0102;
  r.Operands = {0x40, 0x11, 0, 0};
  r.Args = {0x000A, 0x0001, 0xFFFF, 0x0200};
  r.ArgByte = 7;
  r.Kind = 0x1D;
  EXPECT_EQ(ToVector(r.ToBytes(false)), (Bytes{0x02, 0x01, 0x40, 0x11, 0x00, 0x00, 0x0A, 0x00, 0x01,
                                               0x00, 0xFF, 0xFF, 0x00, 0x02, 0x07, 0x1D}));
  // Big-endian models: the words swap, the kind byte stays.
  EXPECT_EQ(ToVector(r.ToBytes(true)), (Bytes{0x01, 0x02, 0x40, 0x11, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                              0x01, 0xFF, 0xFF, 0x02, 0x00, 0x07, 0x1D}));
}

// The strings are compared byte for byte, so any edit to these entries, even of spelling or
// punctuation, fails here.
TEST_F(Mapper, NameTablesKeepTheirSpelling) {
  EXPECT_EQ(TableNames[14], "Alt. IgnitionMap");
  EXPECT_EQ(TableNames[15], "");
  EXPECT_EQ(FunctionNames[fkFuelEctCompensation], "Fuel ECT compensation");
  EXPECT_EQ(FunctionNames[fkPpsScaling], "PPSScaling,");
  EXPECT_EQ(FunctionNames[57], "Main Power Relay Control");
  EXPECT_EQ(ParameterNames[13], "VTech disengange (rtb)");
  EXPECT_EQ(ParameterNames[72], "Fuel pessure setpoint");
  EXPECT_EQ(ParameterNames[84], "Max Throtle");
  EXPECT_EQ(ParameterNames[87], "Alternate Hard Cutoff");
}

// ------------------------------------------------------ other models

struct OtherModel : Mapper {
  FakeSync sync;
  Probe p{c};
  void SetUp() override {
    c.SetModelNumber(6);
    c.SetModel();
    p.sync = &sync;
  }
  // Sets firing order 1..n. The stub gets n injectors unless injectorSetting is 0, and n ignitions
  // unless IgnitionMode is already 4. IgnitionMode is read at call time, so set it before calling;
  // FuelChainWithCompensation sets it afterwards and clears sync.ignitions itself.
  void Cylinders(int n, std::uint8_t injectorSetting) {
    c.Geometry().Cylinders = static_cast<std::uint8_t>(n);
    c.Geometry().FiringOrder.clear();
    for (int i = 1; i <= n; ++i) c.Geometry().FiringOrder.push_back(static_cast<std::uint8_t>(i));
    c.Geometry().InjectorSetting = injectorSetting;
    sync.injectors = injectorSetting == 0 ? 0 : n;
    sync.ignitions = c.Geometry().IgnitionMode == 4 ? 0 : n;
  }
};

// Compile reports the missing sensor through LastCompileError instead of throwing. Only parameter
// 11 and no functions are left, yet both lists are still closed at entries 0 and 127.
TEST_F(OtherModel, MissingFuelSensorStopsTheProgramButClosesIt) {
  Cylinders(4, 4);
  c.SetFuelStrategy(true, false);
  c.SetSensor(ssTps, nullptr);  // no TPS
  ASSERT_NO_THROW(p.Compile());
  EXPECT_EQ(Message(p.LastCompileError()), "TPS fuel strategy but no TPS sensor defined");
  EXPECT_EQ(p.GetParameters(), std::vector<std::int32_t>{11});
  EXPECT_EQ(p.FunctionCount(), 0);
  const auto ins = p.GetInstructions();
  ASSERT_EQ(ins.size(), 128u);
  EXPECT_EQ(ins[0], kEndOfList);
  EXPECT_EQ(ins[127], kEndOfList);

  // Without the sync mapper's layout nothing past the start is generated.
  p.sync = nullptr;
  c.SetFuelStrategy(false, false);
  p.Compile();
  EXPECT_NE(p.LastCompileError(), nullptr);
}

// A throttle input of -1 reaches InputOperand, whose "Undefined channel" aborts the program before
// any function or TPS index is recorded.
TEST_F(OtherModel, DirectThrottleWithoutAnInputStopsTheProgram) {
  Cylinders(1, 1);
  c.SetFuelStrategy(true, false);
  c.SetSensor(ssTps, nullptr);
  c.FunctionConfig().ThrottleInputMode = 2;  // read directly, but from no input
  c.FunctionConfig().ThrottleInput = -1;
  p.Compile();
  EXPECT_EQ(Message(p.LastCompileError()), "Undefined channel");
  EXPECT_EQ(p.FunctionCount(), 0);
  EXPECT_EQ(p.TpsFunctionIndex(), -1);
}

TEST_F(OtherModel, IgnitionOnlyProgram) {
  c.Geometry().IgnitionMode = 0;
  Cylinders(2, 0);
  c.SetFuelStrategy(false, false);
  p.Compile();
  EXPECT_EQ(p.LastCompileError(), nullptr);
  // Parameter 11 comes first, so 8, 9 and 10 sit at positions 1..3 and get codes 65, 66 and 67.
  EXPECT_EQ(p.GetParameters(), (std::vector<std::int32_t>{11, 8, 9, 10}));

  struct Want {
    std::uint8_t kind;
    std::uint16_t op;
  } want[] = {{fkIgnitionCutoff, 0x05}, {fkIgnitionReference, 0x06}, {fkIgnitionPhaser, 0x03}};
  ASSERT_EQ(p.FunctionCount(), 3);
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(p.GetFunction(f).Kind, want[f].kind) << f;
    EXPECT_EQ(p.GetFunction(f).Operation, want[f].op) << f;
  }
  // Cut-off: charge (parameter 8 at list position 1) and cut-off speed (9).
  EXPECT_EQ(p.GetFunction(0).Operands[0], 65);
  EXPECT_EQ(p.GetFunction(0).Operands[1], 66);
  EXPECT_EQ(p.GetFunction(1).Operands[0], 67);
  EXPECT_EQ(p.GetFunction(1).Args[1], 1);
  // 0xFF fills both operands of the phaser function.
  EXPECT_EQ(p.GetFunction(2).Operands[0], 0xFF);
  EXPECT_EQ(p.GetFunction(2).Operands[1], 0xFF);

  const auto tables = p.GetTables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].TableId, tiIgnitionMap);
  EXPECT_EQ(tables[0].Slot, 0);
  EXPECT_EQ(p.GetTableInfo(tiIgnitionMap).Slot, 0);

  const auto ins = p.GetInstructions();
  // Ten entries: nine instructions and the end entry. The secondary list is empty, so only its end
  // entry remains at 127.
  const std::vector<std::uint32_t> primary(ins.begin(), ins.begin() + 10);
  EXPECT_EQ(primary,
            (std::vector<std::uint32_t>{16, 160, 161, 0, 18, 21, 128, 20, 129, kEndOfList}));
  EXPECT_EQ(ins[127], kEndOfList);

  // Without the sidestand switch the charge length loader replaces the cut-off.
  TEngineSetup s = c.GetEngineSetup();
  // Dropping the sidestand removes parameter 9 from the list, leaving 11, 8 and 10.
  s.SetSidestand(false);
  c.SetEngineSetup(s);
  p.Compile();
  EXPECT_EQ(p.GetFunction(0).Kind, fkIgnitionChargeLoader);
  EXPECT_EQ(p.GetFunction(0).Operation, 0x00);
  EXPECT_EQ(p.GetFunction(0).Args[0], 1);
  EXPECT_EQ(p.GetParameters(), (std::vector<std::int32_t>{11, 8, 10}));
}

TEST_F(OtherModel, FuelChainWithCompensation) {
  Cylinders(2, 2);
  c.Geometry().IgnitionMode = 4;  // no ignition
  sync.ignitions = 0;
  c.SetFuelStrategy(false, true);
  c.SetSensor(ssMap, CreateSensorByName(&c.SensorOwner(), "GM MAP", 0, 0));
  c.SetSensor(ssCoolantTemp, CreateSensorByName(&c.SensorOwner(), "GM Temp sensor", 3, 0));
  c.FunctionConfig().EctCompensation = true;
  p.Compile();
  EXPECT_EQ(p.LastCompileError(), nullptr);
  const auto params = p.GetParameters();
  ASSERT_GE(params.size(), 3u);
  EXPECT_EQ(params[1], piMapOffset);
  EXPECT_EQ(params[2], piMapScale);
  EXPECT_EQ(p.GetFunction(0).Kind, fkMapScaling);
  EXPECT_EQ(p.GetFunction(0).Operation, 0x02);
  // Input 0 gives operand 48; the scaling function then carries code 16, which the fuel table
  // takes as its operand.
  EXPECT_EQ(p.GetFunction(0).Operands[0], 48);  // input 0
  EXPECT_EQ(p.GetFunction(0).Args[0], 8);
  EXPECT_EQ(p.GetFunction(0).Args[2], 0xFFFF);
  const TTableRecord fuel = p.GetTableInfo(tiFuelMap);
  EXPECT_EQ(fuel.Operand, 16);  // fed by function 0
  const TTableRecord ect = p.GetTableInfo(tiFuelEctCompensation);
  EXPECT_EQ(ect.Operand, 51);  // coolant sensor on input 3
  EXPECT_EQ(p.GetFunction(1).Kind, fkFuelEctCompensation);
  // The compensation function's second operand is the fuel table's slot. The compensation table
  // itself is fed from input 3, which gives operand 51.
  EXPECT_EQ(p.GetFunction(1).Operands[1], fuel.Slot);
  EXPECT_EQ(p.EctCompensationInput(), ect.Slot);
  EXPECT_EQ(p.IatCompensationInput(), -1);
  // The compensation table is looked up on the secondary list.
  EXPECT_EQ(p.GetInstructions()[127], ect.Slot);
}

}  // namespace
}  // namespace ruz
