/*
 * Checks TSyncMapper, which turns the controller's model and engine geometry into injector,
 * ignition and tachometer outputs. It produces per-cylinder output indices, firing phases and the
 * 20-byte output records. Each test writes a model and geometry through Apply, then reads the
 * mapper the controller owns. The mapper compiles on first use and keeps its result until it is
 * invalidated, which an identity change does and a maps-invalid change does not. The tests cover
 * channel numbering per model, mode and override, phase rounding, refused firing orders, name
 * truncation, and the first output the controller publishes for the communication thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Dispatcher.h"
#include "ecu/link/TController.h"
#include "ecu/model/SyncMapper.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Ints = std::vector<std::int32_t>;

// The engine description a row sets; model 6 unless it says otherwise.
struct Desc {
  // The defaults are the first LayoutTable row: four cylinders, four injectors and one coil each.
  std::int32_t model = 6;
  std::uint8_t cylinders = 4;
  std::uint8_t injectors = 4;  // J
  std::uint8_t mode = 2;       // M
  // One-based cylinder numbers, in firing order.
  std::vector<std::uint8_t> order = {1, 3, 4, 2};
  std::uint8_t engineType = 2;  // four-stroke
  std::uint8_t teeth = 12;
  // With 12 teeth on a four-stroke, shift 4 puts one firing every 48 phase positions.
  std::uint8_t shift = 4;
  // Written as FirstIgnitionChannel; in the table, 10 gives base channel 9, and 256 wraps to 255.
  std::uint16_t override = 0;
  // A negative channel gives no tachometer outputs, whatever tachCount says.
  std::int16_t tachChannel = -1;
  std::int16_t tachCount = 0;
  std::uint8_t inj1 = 1, inj2 = 0, ign1 = 0, ign2 = 0;
};

// The model is set first and every geometry field after it, so the mapper reads the row's values.
void Apply(TController& c, const Desc& d) {
  c.SetModelNumber(d.model);
  c.SetModel();
  TEngineGeometry& g = c.Geometry();
  g.Cylinders = d.cylinders;
  g.InjectorSetting = d.injectors;
  g.IgnitionMode = d.mode;
  g.FiringOrder = d.order;
  g.EngineType = d.engineType;
  g.Teeth = d.teeth;
  g.Shift = d.shift;
  g.FirstIgnitionChannel = d.override;
  g.TachChannel = d.tachChannel;
  g.TachCount = d.tachCount;
  g.InjectorOption1 = d.inj1;
  g.InjectorOption2 = d.inj2;
  g.IgnitionOption1 = d.ign1;
  g.IgnitionOption2 = d.ign2;
}

// One output record as the ECU gets it.
Bytes Rec(std::uint8_t channel, const std::string& name, std::uint8_t flags) {
  // Byte 0 is the channel, byte 1 is 0xFF, byte 2 is the name length, bytes 3 to 17 hold up to 15
  // name characters, and byte 18 holds the flags; every other byte is zero.
  Bytes b(20, 0);
  b[0] = channel;
  b[1] = 0xFF;
  b[2] = static_cast<std::uint8_t>(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) b[3 + i] = static_cast<std::uint8_t>(name[i]);
  b[18] = flags;
  return b;
}

// Copies each output's byte form, so the whole list compares in one EXPECT_EQ.
std::vector<Bytes> Records(TSyncMapper& m) {
  std::vector<Bytes> out;
  for (const TSyncOutput& o : m.GetOutputs()) {
    const auto b = o.ToBytes();
    out.emplace_back(b.begin(), b.end());
  }
  return out;
}

// Gives one output index per cylinder index, from 0 to n-1.
Ints Cylinders(TSyncMapper& m, std::int32_t n, bool ignition) {
  Ints out;
  for (std::int32_t i = 0; i < n; ++i)
    out.push_back(ignition ? m.CylinderIgnition(i) : m.CylinderInjector(i));
  return out;
}

// Returns Compile's exception text, or "compiled" on success, so outcomes compare as strings.
std::string CompileError(TSyncMapper& m) {
  try {
    m.Compile();
  } catch (const Exception& e) {
    return e.what();
  }
  return "compiled";
}

struct Layout {
  std::string name;
  Desc desc;
  // These are FirstOutput, OutputCount and SecondaryInjectorStart, which is -1 without staged
  // injection.
  std::int32_t first, ignitions, secondary;
  Ints injector, ignition;
  std::vector<Bytes> records;
};

TEST(SyncMapper, LayoutTable) {
  // FirstOutput equals the number of injector records ahead of the ignition ones: 4, 8 when
  // staged, and 2 for the shared injectors. The channel byte in each record comes from the model's
  // base channel or from the override.
  const std::vector<Layout> rows = {
      {"four cylinders, one injector each, one coil each",
       {},
       4,
       4,
       -1,
       {0, 1, 2, 3},
       {4, 5, 6, 7},
       {Rec(0, "INJ0", 0x05), Rec(1, "INJ1", 0x05), Rec(2, "INJ2", 0x05), Rec(3, "INJ3", 0x05),
        Rec(4, "IGN0", 0x02), Rec(5, "IGN1", 0x02), Rec(6, "IGN2", 0x02), Rec(7, "IGN3", 0x02)}},
      {"staged injection: secondary injectors on channels 4 to 7",
       {.injectors = 8, .inj2 = 1},
       8,
       4,
       4,
       {0, 1, 2, 3},
       {8, 9, 10, 11},
       {Rec(0, "INJ0", 0x0D), Rec(1, "INJ1", 0x0D), Rec(2, "INJ2", 0x0D), Rec(3, "INJ3", 0x0D),
        Rec(4, "SINJ0", 0x0D), Rec(5, "SINJ1", 0x0D), Rec(6, "SINJ2", 0x0D), Rec(7, "SINJ3", 0x0D),
        Rec(8, "IGN0", 0x02), Rec(9, "IGN1", 0x02), Rec(10, "IGN2", 0x02), Rec(11, "IGN3", 0x02)}},
      {"two-stroke wasted spark: the second half fires its companions' outputs",
       {.injectors = 0, .mode = 0, .engineType = 0},
       0,
       2,
       -1,
       {-1, -1, -1, -1},
       {0, 1, 1, 0},
       {Rec(0, "IGN0", 0x02), Rec(0, "IGN1", 0x02)}},
      {"one injector for two cylinders on a two-stroke: all on channel 0",
       {.injectors = 1, .mode = 2, .engineType = 1, .inj1 = 0},
       2,
       4,
       -1,
       {0, 1, 0, 1},
       {2, 3, 4, 5},
       {Rec(0, "INJ0", 0x01), Rec(0, "INJ1", 0x01), Rec(2, "IGN0", 0x02), Rec(3, "IGN1", 0x02),
        Rec(4, "IGN2", 0x02), Rec(5, "IGN3", 0x02)}},
      {"mode 1 on a four-stroke: the second half drives its companions' channels",
       {.mode = 1},
       4,
       4,
       -1,
       {0, 1, 2, 3},
       {4, 5, 6, 7},
       {Rec(0, "INJ0", 0x05), Rec(1, "INJ1", 0x05), Rec(2, "INJ2", 0x05), Rec(3, "INJ3", 0x05),
        Rec(4, "IGN0", 0x02), Rec(5, "IGN1", 0x02), Rec(5, "IGN2", 0x02), Rec(4, "IGN3", 0x02)}},
      {"mode 3: every ignition output on the base channel; options flip the flags",
       {.injectors = 0, .mode = 3, .ign1 = 1, .ign2 = 1},
       0,
       4,
       -1,
       {-1, -1, -1, -1},
       {0, 1, 2, 3},
       {Rec(0, "IGN0", 0x01), Rec(0, "IGN1", 0x01), Rec(0, "IGN2", 0x01), Rec(0, "IGN3", 0x01)}},
      {"mode 4: no ignition outputs",
       {.mode = 4},
       4,
       0,
       -1,
       {0, 1, 2, 3},
       {4, 5, 6, 7},
       {Rec(0, "INJ0", 0x05), Rec(1, "INJ1", 0x05), Rec(2, "INJ2", 0x05), Rec(3, "INJ3", 0x05)}},
      {"a negative tachometer channel gives no tachometer outputs",
       {.injectors = 0, .mode = 4, .tachChannel = -1, .tachCount = 3},
       0,
       0,
       -1,
       {-1, -1, -1, -1},
       {0, 1, 2, 3},
       {}},
      {"model 5: tachometer outputs after the auxiliary channel 6",
       {.model = 5, .injectors = 0, .mode = 4, .tachChannel = 2, .tachCount = 3},
       0,
       0,
       -1,
       {-1, -1, -1, -1},
       {0, 1, 2, 3},
       {Rec(8, "TACH0", 0x11), Rec(8, "TACH1", 0x11), Rec(8, "TACH2", 0x11)}},
      {"model 5's base channel 7 is above P + S",
       {.model = 5, .cylinders = 2, .injectors = 0, .order = {1, 2}},
       0,
       2,
       -1,
       {-1, -1},
       {0, 1},
       {Rec(7, "IGN0", 0x02), Rec(8, "IGN1", 0x02)}},
      {"model 4: base channel 8",
       {.model = 4, .cylinders = 2, .injectors = 2, .order = {1, 2}},
       2,
       2,
       -1,
       {0, 1},
       {2, 3},
       {Rec(0, "INJ0", 0x05), Rec(1, "INJ1", 0x05), Rec(8, "IGN0", 0x02), Rec(9, "IGN1", 0x02)}},
      {"an override of 10 gives base channel 9",
       {.cylinders = 2, .injectors = 0, .order = {2, 1}, .override = 10},
       0,
       2,
       -1,
       {-1, -1},
       {0, 1},
       {Rec(9, "IGN0", 0x02), Rec(10, "IGN1", 0x02)}},
      {"an override below P + S gives P + S",
       {.cylinders = 2, .injectors = 2, .order = {1, 2}, .override = 1},
       2,
       2,
       -1,
       {0, 1},
       {2, 3},
       {Rec(0, "INJ0", 0x05), Rec(1, "INJ1", 0x05), Rec(2, "IGN0", 0x02), Rec(3, "IGN1", 0x02)}},
      {"channels wrap in 8 bits",
       {.cylinders = 2, .injectors = 0, .order = {1, 2}, .override = 256},
       0,
       2,
       -1,
       {-1, -1},
       {0, 1},
       {Rec(255, "IGN0", 0x02), Rec(0, "IGN1", 0x02)}},
  };
  // Each row gets a fresh controller, so no compiled result carries over from one layout to the
  // next.
  for (const Layout& row : rows) {
    SCOPED_TRACE(row.name);
    QueueDispatcher d;
    TController c(d);
    Apply(c, row.desc);
    TSyncMapper& m = c.GetSyncMapper();
    EXPECT_EQ(m.FirstOutput(), row.first);
    EXPECT_EQ(m.OutputCount(), row.ignitions);
    EXPECT_EQ(m.SecondaryInjectorStart(), row.secondary);
    EXPECT_EQ(Cylinders(m, row.desc.cylinders, false), row.injector);
    EXPECT_EQ(Cylinders(m, row.desc.cylinders, true), row.ignition);
    EXPECT_EQ(Records(m), row.records);
    // Index 0 names the first ignition output when there is one; an index one past the last, or
    // -1, gives -1. Tachometer outputs start right after the ignition outputs.
    EXPECT_EQ(m.GetOutputIndex(0), row.ignitions > 0 ? row.first : -1);
    EXPECT_EQ(m.GetOutputIndex(row.ignitions), -1);
    EXPECT_EQ(m.GetOutputIndex(-1), -1);
    EXPECT_EQ(m.FirstTachOutput(), row.first + row.ignitions);
    EXPECT_EQ(m.CylinderIgnition(row.desc.cylinders), -1);
    EXPECT_EQ(m.CylinderInjector(-1), -1);
    // What the communication thread reads.
    EXPECT_EQ(c.PublishedSyncFirstOutput(), row.first);
  }
}

// The ignition unit as its model setup leaves it: one coil on channel 0,
// which selects the cam-count word at image 36 and the map-control output 0.
TEST(SyncMapper, Model8Default) {
  QueueDispatcher d;
  TController c(d);
  TSyncMapper& m = c.GetSyncMapper();
  EXPECT_EQ(m.FirstOutput(), 0);
  EXPECT_EQ(m.OutputCount(), 1);
  EXPECT_EQ(m.GetOutputIndex(0), 0);
  EXPECT_EQ(m.SecondaryInjectorStart(), -1);
  EXPECT_EQ(m.TachOutputCount(), 0);
  // This is the record written out in full, in the same 20-byte shape Rec builds.
  const Bytes g4 = {0x00, 0xFF, 0x04, 0x49, 0x47, 0x4E, 0x30, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
  EXPECT_EQ(Records(m), std::vector<Bytes>{g4});
  EXPECT_EQ(c.PublishedSyncFirstOutput(), 0);
}

TEST(SyncMapper, PhasesRoundHalvesToEven) {
  QueueDispatcher d;
  TController c(d);
  // Four-stroke, 12 teeth, shift 4: one firing every 48 positions.
  Apply(c, {});
  // In the order 1, 3, 4, 2, cylinder 2 fires fourth, so its phase is 3 × 48 = 144. The four
  // injector phases come first, then the four ignition phases in the same cylinder order.
  EXPECT_EQ(c.GetSyncMapper().Phases(), (Ints{0, 144, 48, 96, 0, 144, 48, 96}));

  // Two-stroke, one tooth: T = 2, so position 1 of 4 is Round(0.5) = 0 and
  // position 3 is Round(1.5) = 2.
  Desc half{.injectors = 4,
            .mode = 3,
            .order = {1, 2, 3, 4},
            .engineType = 0,
            .teeth = 1,
            .shift = 0,
            .tachChannel = 0,
            .tachCount = 3};
  Apply(c, half);
  // The result compiled for the first geometry stays until it is invalidated, so this call makes
  // Phases see the new geometry.
  c.GetSyncMapper().Invalidate();
  // Injectors by firing position; mode 3 ignition by index; tachometer by
  // i / Q of the teeth.
  EXPECT_EQ(c.GetSyncMapper().Phases(), (Ints{0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1}));
  half.shift = 12;
  Apply(c, half);
  c.GetSyncMapper().Invalidate();
  // Injector and ignition phases now step by 2048. The tachometer splits 4096 positions into
  // thirds: 1365.33 rounds to 1365 and 2730.67 rounds to 2731.
  EXPECT_EQ(c.GetSyncMapper().Phases(),
            (Ints{0, 2048, 4096, 6144, 0, 2048, 4096, 6144, 0, 1365, 2731}));
}

// The firing order 1, 3, 2, 4 pairs cylinder 3 with cylinder 4, which has no
// output of its own among the two: the list would point past its end.
TEST(SyncMapper, PairingsOutsideTheListAreRefused) {
  QueueDispatcher d;
  TController c(d);
  Apply(c, {.injectors = 0, .mode = 0, .order = {1, 3, 2, 4}, .engineType = 0});
  TSyncMapper& m = c.GetSyncMapper();
  EXPECT_EQ(CompileError(m), "Firing order does not pair cylinder 3 with an ignition output");
  EXPECT_FALSE(m.Compiled());
  EXPECT_THROW(m.GetOutputs(), Exception);  // every accessor raises again
  EXPECT_EQ(m.CylinderIgnition(3), -1);     // nothing half-built is visible

  // A firing order that names a cylinder the engine lacks gives cylinder 2
  // no companion.
  Apply(c, {.cylinders = 2, .injectors = 0, .mode = 1, .order = {3, 1}});
  EXPECT_EQ(CompileError(m), "Firing order gives cylinder 2 no companion");

  // Shared injectors on three cylinders: the third would be given an
  // injector index that is the first ignition output's.
  Apply(c, {.cylinders = 3, .injectors = 1, .order = {1, 2, 3}, .engineType = 0});
  EXPECT_EQ(CompileError(m), "One injector for two cylinders needs an even number of cylinders");

  // Mended, it compiles.
  Apply(c, {.injectors = 0, .mode = 0, .order = {1, 3, 4, 2}, .engineType = 0});
  // After the failures, access compiles again, and wasted spark on four cylinders gives two
  // ignition outputs, as in the table.
  EXPECT_EQ(m.OutputCount(), 2);
}

TEST(SyncMapper, CompilesOnDemandAndIsInvalidatedOnIdentityOnly) {
  QueueDispatcher d;
  TController c(d);
  Apply(c, {});
  EXPECT_EQ(c.PublishedSyncFirstOutput(), -1);  // no mapper yet
  TSyncMapper& m = c.GetSyncMapper();
  EXPECT_FALSE(m.Compiled());
  // Published at creation from the description, before any compile.
  EXPECT_EQ(c.PublishedSyncFirstOutput(), 4);
  // CylinderIgnition does not compile.
  EXPECT_EQ(m.CylinderIgnition(0), -1);
  // Unlike CylinderIgnition, FirstOutput compiles on demand.
  EXPECT_EQ(m.FirstOutput(), 4);
  EXPECT_TRUE(m.Compiled());

  // A compiled mapper keeps its result until the identity changes.
  c.Geometry().InjectorSetting = 0;
  // Setting InjectorSetting to 0 would move the first output to 0, but a change raised as
  // ecMapsInvalid keeps both the compiled result and the published value at 4.
  c.BeginUpdate();
  c.AddChanges(ecMapsInvalid);
  c.EndUpdate();
  EXPECT_TRUE(m.Compiled());
  EXPECT_EQ(m.FirstOutput(), 4);
  EXPECT_EQ(c.PublishedSyncFirstOutput(), 4);

  c.BeginUpdate();
  // ecIdentity drops the compiled result and republishes from the current description, now 0,
  // before any compile.
  c.AddChanges(ecIdentity);
  c.EndUpdate();
  EXPECT_FALSE(m.Compiled());
  EXPECT_EQ(c.PublishedSyncFirstOutput(), 0);
  EXPECT_EQ(m.FirstOutput(), 0);

  // Freeing the mapper publishes -1 again, as before it was created; renewing it publishes from
  // the description at once.
  c.FreeSyncMapper();
  EXPECT_EQ(c.SyncMapperIfAny(), nullptr);
  EXPECT_EQ(c.PublishedSyncFirstOutput(), -1);
  c.RenewSyncMapper();
  EXPECT_EQ(c.PublishedSyncFirstOutput(), 0);
}

TEST(SyncMapper, NamesAreCutToFifteenCharacters) {
  TSyncOutput o;
  // Of 19 characters, the first 15 are kept, and Name[0] holds the kept length.
  o.SetName("ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(o.GetName(), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(o.Name[0], 15);
  o.SetName("IGN1");
  EXPECT_EQ(o.GetName(), "IGN1");
  EXPECT_EQ(o.Name[5], 0);  // no rest of the longer name
  // The build fails if the struct's size differs from the record size kSize.
  static_assert(sizeof(TSyncOutput) == TSyncOutput::kSize);
}

}  // namespace
}  // namespace ruz
