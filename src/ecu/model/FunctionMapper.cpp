/*
 * Compiles the controller's configuration into the ECU's function program: a list of function
 * records, a list of table records, a list of parameter ids and a 128-entry instruction array.
 * Compile clears every list, then either adds the fixed ignition-unit program or runs Generate.
 * Generate gathers the shared inputs into a TGeneration and calls the block generators in a fixed
 * order. Each Add call returns an operand code that later records store, which is how one
 * function's result feeds the next. A generation error is stored rather than thrown, and the
 * instruction array is built from whatever was generated before it. The name tables give display
 * text by row.
 */
#include "ecu/model/FunctionMapper.h"

#include <algorithm>
#include <cmath>

#include "base/ByteOrder.h"
#include "ecu/model/ECUTypes.h"
#include "ecu/model/MapperOwner.h"
#include "ecu/model/ParamValues.h"
#include "ecu/model/ZazSensors.h"

namespace ruz {

// Display names of the table ids, by row; the last row is empty.
const std::array<std::string_view, 16> TableNames = {
    "Fuel map",
    "Ignition map",
    "Fuel Temp. compensation",
    "Fuel IAT compensation",
    "Unknown3",
    "Fuel ECT compensation",
    "Idle RPM vs Temp",
    "Injection Phase",
    "Startup Batch Injection",
    "Startup Enrichment",
    "Idle valve vs Temp.",
    "Injection staging ratio",
    "Cam phase",
    "VTech fuel map",
    "Alt. IgnitionMap",
    "",
};

// Display names of the function kinds, by row; the static_assert below ties the row count to the
// last kind.
const std::array<std::string_view, 58> FunctionNames = {
    "TPS scaling",
    "MAP scaling",
    "Injector dead time adder",
    "RPM Fuel cutoff",
    "Injection phaser",
    "Ignition cutoff",
    "Ignition charge length loader",
    "Ignition reference",
    "Ignition phaser",
    "VTech control",
    "Fuel ECT compensation",
    "Fuel IAT compensation",
    "Upshift control",
    "Downshift control",
    "Idle servo control",
    "Idle gate",
    "Fuel Atmospheric compensation",
    "Fuel cylinder trim",
    "Injection reference",
    "Fuel Accel. Pump",
    "Accel. pump recharge",
    "Accel. pump loader",
    "Startup fuel TPS cutoff",
    "Startup fuel trim",
    "Fuel trim",
    "Startup Batch injection trigger",
    "Startup Batch injection loader",
    "Boost cutoff",
    "Cooling fan control",
    "Fuel governor",
    "Throttle governor",
    "Idle learning function",
    "Primary injector scaling",
    "Secondary injector compute",
    "Fuel pump prime",
    "Fuel pump control",
    "Coolant overtemp indicator",
    "TCC TPS-MAP Engage conditions",
    "TCC Gates",
    "TCC Engage function",
    "TCC Engage delay",
    "TCC TPS-MAP Disengage conditions",
    "TCC Disengage function",
    "TCC Control function",
    "Vanos Control function",
    "VTech fuel mux",
    "MAP Fuel cutoff",
    "PPSScaling,",
    "Throttle Control",
    "Throttle Limit",
    "Fuel pump servo",
    "ACClutch RPM engage gate",
    "ACClutch Engage",
    "ACClutch RPM disengage gate",
    "ACClutch Disengage",
    "ACClutch drive",
    "Injector battery compensation",
    "Main Power Relay Control",
};

// Display names of the parameter ids, by row; a parameter-list entry holds the id of its row.
const std::array<std::string_view, 88> ParameterNames = {
    "TPS Offset",
    "TPS Scale factor",
    "MAP offset",
    "MAP Scale factor",
    "Injection pulse length (tb)",
    "Injector dead time (tb)",
    "Injection phase (sspos)",
    "RPM Fuel cutoff (rtb)",
    "Ignition charge (tb)",
    "Ignition cutoff (rtb)",
    "Ignition advance (sspos)",
    "TDC position (sspos)",
    "VTech engage (rtb)",
    "VTech disengange (rtb)",
    "Upshift engage (rtb)",
    "Upshift disengage (rtb)",
    "Downshift engage (rtb)",
    "Downshift disengage (rtb)",
    "Idle servo TPS Threshold",
    "Idle servo accumulator range",
    "Idle servo rtb",
    "Idle servo rpm threshold",
    "Idle servo engage delay (1/10 s.)",
    "Atmospheric compensation rate",
    "Atmospheric compensation reference",
    "Cylinder trim factor",
    "Pump value factor",
    "Pump recharge quanta",
    "Startup enrichment time",
    "Startup TPS cutoff",
    "Startup batch stall time",
    "Boost cutoff threshold",
    "Cooling fan start temp.",
    "Cooling fan stop temp.",
    "Governor setpoint (RTB)",
    "FGovernor Deltat (x10ms)",
    "Governor engage RTB",
    "FGovernor Prop gain",
    "FGovernor Integral downscale",
    "FGovernor accumulator center",
    "FGovernor min ratio",
    "FGovernor max ratio",
    "TGovernor max tps",
    "TGovernor engage accumulator",
    "TGovernor Deltat (x10ms)",
    "IV running value",
    "IV stalled value",
    "IV starting value",
    "IV Min value",
    "IV Max value",
    "Idle learning gain",
    "Governor warmup time (x10ms)",
    "Governor idle TPS",
    "Governor starting TPS",
    "Fuel pump prime time (1/10 s.)",
    "Overtemp indicator start temp.",
    "Overtemp indicator stop temp.",
    "TCC engage TPS",
    "TCC engage MAP",
    "TCC engage delay",
    "TCC disengage TPS",
    "TCC disengage MAP",
    "Cam Phase Target (sspos)",
    "Vanos min rtb",
    "Vanos proportional gain",
    "Vanos integral gain",
    "Vanos speed",
    "Vanos min output",
    "Vanos max output",
    "MAP Fuel cutoff",
    "PPS Offset",
    "PPS Scale factor",
    "Fuel pessure setpoint",
    "Fuel pressure servo prop. gain",
    "Fuel pressure servo int. gain",
    "Fuel pump max drive",
    "Fuel pump min drive",
    "Fuel pump forward comp.",
    "ACClutch Low RTB ReEngage",
    "ACClutch High RTB ReEngage",
    "ACClutch Low RTB Disengage",
    "ACClutch High RTB Disengage",
    "ACClutch TPS Disengage",
    "ACClutch TPS ReEngage",
    "Max Throtle",
    "Inj bat compensation",
    "Alternate Soft Cutoff",
    "Alternate Hard Cutoff",
};
// The names above and the enumerations in the header describe the same rows.
static_assert(piAltHardCutoff + 1 == ParameterNames.size());
static_assert(fkMainPowerRelay + 1 == FunctionNames.size());

// ---------------------------------------------------------------- records

std::array<std::uint8_t, TFunctionRecord::kSize> TFunctionRecord::ToBytes(bool bigEndian) const {
  // The record is assembled by appending, in this order: the operation word, the operand bytes,
  // the argument words, ArgByte and then Kind. PutWord writes each word in the requested byte
  // order. The result is copied into an array that starts zeroed, so any byte not written stays
  // zero.
  std::vector<std::uint8_t> out;
  out.reserve(kSize);
  PutWord(out, Operation, bigEndian);
  out.insert(out.end(), Operands.begin(), Operands.end());
  for (const std::uint16_t a : Args) PutWord(out, a, bigEndian);
  out.push_back(ArgByte);
  out.push_back(Kind);
  std::array<std::uint8_t, kSize> bytes{};
  std::copy(out.begin(), out.end(), bytes.begin());
  return bytes;
}

// Only four bytes carry data: the slot at 0, the operand at 6, the second operand at 8 and the
// table id at 9; every other byte stays zero.
std::array<std::uint8_t, TTableRecord::kSize> TTableRecord::ToBytes() const {
  std::array<std::uint8_t, kSize> bytes{};
  bytes[0] = Slot;
  bytes[6] = Operand;
  bytes[8] = Operand2;
  bytes[9] = TableId;
  return bytes;
}

// ----------------------------------------------------------- the mapper

TFunctionMapper::TFunctionMapper(IMapperOwner& owner) : owner_(owner) {}

ISyncLayout* TFunctionMapper::SyncLayout() { return owner_.GetSyncLayout(); }

// Clears everything that generation fills, including the TPS and idle-gate indexes (-1 meaning
// none) and the stored error. compiled_ is left as it is.
void TFunctionMapper::ResetLists() {
  functions_.clear();
  tables_.clear();
  parameters_.clear();
  instructions_.clear();
  primary_.clear();
  secondary_.clear();
  tpsFunctionIndex_ = -1;
  idleGateIndex_ = -1;
  directTps_ = false;
  compileError_ = nullptr;
}

// Both lists and their two end entries share the 128-entry array, so their
// sum is limited as well as each list.
void TFunctionMapper::AddInstruction(std::uint32_t entry, bool toPrimary, bool toSecondary) {
  // A list may take one more entry only if it is below its own maximum and the new entry plus both
  // end entries still fit in the shared array. Example: with 100 primary and 25 secondary entries,
  // 100 + 25 + 1 + 2 = 128 fits. After that entry is added, 126 + 3 = 129 does not fit.
  const auto fits = [this](std::size_t listCount, std::size_t listMax) {
    return listCount < listMax && primary_.size() + secondary_.size() + 1 + 2 <= kInstructionCount;
  };
  if (toPrimary) {
    // The primary list is checked and filled first. If the secondary check then throws, the
    // primary entry has already been added. The secondary check also counts that new primary
    // entry.
    if (!fits(primary_.size(), kMaxPrimary)) throw Exception("Too many instructions");
    primary_.push_back(entry);
  }
  if (toSecondary) {
    if (!fits(secondary_.size(), kMaxSecondary)) throw Exception("Too many instructions");
    secondary_.push_back(entry);
  }
}

std::uint8_t TFunctionMapper::AddFunction(const TFunctionRecord& rec, bool toPrimary,
                                          bool toSecondary) {
  // The new function's index becomes its instruction entry through FunctionEntry. The returned
  // operand code is kOperandFunction + index for low indexes and kOperandFunctionHigh + index from
  // kLowFunctions onward; later records store this code to read the function's result.
  if (functions_.size() >= kMaxFunctions) throw Exception("Too many functions");
  const auto f = static_cast<std::uint32_t>(functions_.size());
  functions_.push_back(rec);
  AddInstruction(FunctionEntry(f), toPrimary, toSecondary);
  return static_cast<std::uint8_t>(f < kLowFunctions ? kOperandFunction + f
                                                     : kOperandFunctionHigh + f);
}

// rec is taken by value so that its Slot can be set to the table's position in the list. The bare
// slot number serves both as the instruction entry and as the returned operand.
std::uint8_t TFunctionMapper::AddTable(TTableRecord rec, bool toPrimary, bool toSecondary) {
  if (tables_.size() >= kMaxTables) throw Exception("Too many tables");
  const auto t = static_cast<std::uint8_t>(tables_.size());
  rec.Slot = t;
  tables_.push_back(rec);
  AddInstruction(t, toPrimary, toSecondary);
  return t;
}

// Only the low seven bits of the id are kept, and duplicates are allowed. The operand code is
// kOperandParameter plus the entry's position. Several callers add parameters only to fill the
// positions after one that an operand names, and they ignore the returned code.
std::uint8_t TFunctionMapper::AddParameter(std::int32_t id) {
  if (parameters_.size() >= kMaxParameters) throw Exception("Too many parameters");
  parameters_.push_back(id & 0x7F);
  return static_cast<std::uint8_t>(kOperandParameter + parameters_.size() - 1);
}

// Inputs below InputCount() - 1 get kOperandInput + input, and the rest get kOperandInputHigh +
// input - InputCount(). Example with 10 inputs: input 3 gives kOperandInput + 3, and input 12
// gives kOperandInputHigh + 2.
std::uint8_t TFunctionMapper::InputOperand(std::int32_t input) const {
  // No input at all: any code would name another source (a function result).
  if (input < 0) throw EUndefinedParam("Undefined channel");
  const auto n = static_cast<std::int64_t>(owner_.InputCount());
  const std::int64_t i = input;  // 64 bits: no overflow on the way
  const std::int64_t code = i < n - 1 ? kOperandInput + i : kOperandInputHigh + i - n;
  // Nor one past the codes: wrapped, it would name a table or a function.
  if (code > 0xFF) throw EUndefinedParam("Undefined channel");
  return static_cast<std::uint8_t>(code);
}

// The primary list is laid out from index 0 upward, followed by an end entry. The secondary list
// is laid out from the last index downward, followed by its own end entry. Example: with 3 primary
// and 2 secondary entries, indexes 0–2 hold the primary entries and 3 holds an end entry; 127 and
// 126 hold the secondary entries and 125 holds an end entry. The limit in AddInstruction keeps the
// two end entries from landing on the same index.
void TFunctionMapper::BuildInstructions() {
  // Entries between the two end entries mean nothing; they hold end too.
  instructions_.assign(kInstructionCount, kEndOfList);
  std::copy(primary_.begin(), primary_.end(), instructions_.begin());
  instructions_[primary_.size()] = kEndOfList;
  for (std::size_t k = 0; k < secondary_.size(); ++k)
    instructions_[kInstructionCount - 1 - k] = secondary_[k];
  instructions_[kInstructionCount - 1 - secondary_.size()] = kEndOfList;
}

// Every compile starts from empty lists, so compiling twice does not append to the earlier
// program.
void TFunctionMapper::Compile() {
  ResetLists();
  // The ignition unit takes the fixed program and returns before BuildInstructions, so its
  // instruction array stays empty and no error is stored.
  if (owner_.GetModel() == EcuModelQVIREN) {
    CompileModel8();
    return;
  }
  try {
    ISyncLayout* sync = SyncLayout();
    if (sync == nullptr) throw Exception("No sync mapper");
    Generate(*sync);
  } catch (...) {
    // The program ends where generation stopped; readers of the lists get
    // what exists, the download refuses it.
    compileError_ = std::current_exception();
  }
  // compiled_ is set even after an error, and the instruction array is still built from the
  // partial lists.
  compiled_ = true;
  BuildInstructions();
}

// The ignition unit's program is fixed.
void TFunctionMapper::CompileModel8() {
  // Both tables are added with neither list flag, so they take slots 0 and 1 without any
  // instruction entry.
  for (const TParameterId id : kModel8Parameters) AddParameter(id);
  AddTable({.TableId = tiIgnitionMap}, false, false);
  AddTable({.TableId = tiAltIgnitionMap}, false, false);
  compiled_ = true;
}

// Each accessor below calls EnsureCompiled before reading the lists.
std::int32_t TFunctionMapper::FunctionCount() {
  EnsureCompiled();
  return static_cast<std::int32_t>(functions_.size());
}

TFunctionRecord TFunctionMapper::GetFunction(std::int32_t index) {
  EnsureCompiled();
  // An out-of-range index throws, and the message includes the index.
  if (index < 0 || static_cast<std::size_t>(index) >= functions_.size())
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  return functions_[static_cast<std::size_t>(index)];
}

std::vector<std::uint32_t> TFunctionMapper::GetInstructions() {
  EnsureCompiled();
  return instructions_;
}

// Returns the first table with a matching id. When no table matches, it returns a record with Slot
// 255 and every other field at its default, which callers can test for.
TTableRecord TFunctionMapper::GetTableInfo(std::uint8_t id) {
  EnsureCompiled();
  for (const auto& t : tables_)
    if (t.TableId == id) return t;
  return {.Slot = 255};
}

std::vector<TTableRecord> TFunctionMapper::GetTables() {
  EnsureCompiled();
  return tables_;
}

std::vector<std::int32_t> TFunctionMapper::GetParameters() {
  EnsureCompiled();
  return parameters_;
}

std::int32_t TFunctionMapper::TpsFunctionIndex() {
  EnsureCompiled();
  return tpsFunctionIndex_;
}

std::int32_t TFunctionMapper::IdleGateIndex() {
  EnsureCompiled();
  return idleGateIndex_;
}

std::exception_ptr TFunctionMapper::LastCompileError() {
  EnsureCompiled();
  return compileError_;
}

std::int32_t TFunctionMapper::EctCompensationInput() {
  return CompensationInput(fkFuelEctCompensation);
}

std::int32_t TFunctionMapper::IatCompensationInput() {
  return CompensationInput(fkFuelIatCompensation);
}

// Only the first function of the given kind is examined. If its operand A is below 255, that code
// is returned. Otherwise the primary-list entry just before the function's own entry is returned,
// or -1 if there is none. The search starts at position 1 so that position 0, which has no
// predecessor, is skipped. When no function of the kind exists, the result is -1.
std::int32_t TFunctionMapper::CompensationInput(std::uint8_t kind) {
  EnsureCompiled();
  for (std::size_t f = 0; f < functions_.size(); ++f) {
    if (functions_[f].Kind != kind) continue;
    if (functions_[f].Operands[0] < 255) return functions_[f].Operands[0];
    const std::uint32_t own = FunctionEntry(static_cast<std::uint32_t>(f));
    for (std::size_t i = 1; i < primary_.size(); ++i)
      if (primary_[i] == own) return static_cast<std::int32_t>(primary_[i - 1]);
    return -1;
  }
  return -1;
}

// ------------------------------------------------ generation, other models

namespace {

// Returns a record with only its kind and operation set; the operands and arguments keep their
// defaults.
TFunctionRecord Fn(std::uint8_t kind, std::uint16_t op) {
  TFunctionRecord r;
  r.Kind = kind;
  r.Operation = op;
  return r;
}

}  // namespace

// What every block of the generation reads, gathered once per compile.
struct TFunctionMapper::TGeneration {
  // Which sensor feeds the fuel load, so that the ignition map can reuse the same load function.
  enum class Load { None, Tps, Map };

  // staged holds when InjectorSetting is twice the cylinder count, for example 8 on a
  // four-cylinder engine. The sensors are looked up once, here, for every block.
  TGeneration(const IMapperOwner& controller, ISyncLayout& layout)
      : c(controller),
        g(controller.Geometry()),
        cfg(controller.FunctionConfig()),
        setup(controller.GetEngineSetup()),
        sync(layout),
        inputs(controller.InputCount()),
        staged(g.Cylinders > 0 && g.InjectorSetting == 2 * g.Cylinders),
        injectors(g.InjectorSetting != 0),
        tps(controller.GetSensor(ssTps)),
        map(controller.GetSensor(ssMap)),
        ect(controller.GetSensor(ssCoolantTemp)),
        iat(controller.GetSensor(ssIntakeAirTemp)),
        baro(controller.GetSensor(ssAtmPressure)) {
    // Firing order as 0-based cylinders; entries outside 1..C are skipped.
    const std::int32_t cylinders = g.Cylinders;
    // At most Cylinders entries are read. For example, 4 cylinders with order {1,3,4,2} give
    // {0,2,3,1}. An entry such as 0 or 5 is dropped, so order can end up shorter than the cylinder
    // count.
    for (std::int32_t k = 0; k < cylinders && k < static_cast<std::int32_t>(g.FiringOrder.size());
         ++k)
      if (g.FiringOrder[k] >= 1 && g.FiringOrder[k] <= cylinders)
        order.push_back(g.FiringOrder[k] - 1);
  }

  // A sensor counts as assigned only if it exists and its channel lies within 0..inputs-1.
  bool Assigned(const TSensor* s) const {
    return s != nullptr && s->Channel() >= 0 && s->Channel() < inputs;
  }
  // A negative assignment means no output is assigned to the function; every caller tests for
  // this.
  std::int16_t Output(TOutputFunction function) const { return c.GetOutputAssignment(function); }

  const IMapperOwner& c;
  const TEngineGeometry& g;
  const TFunctionConfig& cfg;
  const TEngineSetup& setup;
  ISyncLayout& sync;
  const std::int32_t inputs;  // the controller's input records
  const bool staged;
  const bool injectors;
  const TSensor* const tps;
  const TSensor* const map;
  const TSensor* const ect;
  const TSensor* const iat;
  const TSensor* const baro;
  std::vector<std::int32_t> order;
  // Stays kOperandFE until Generate looks up the coolant sensor; the idle, start-up and cooling
  // blocks read it.
  std::uint8_t ectOperand = kOperandFE;
  // The fuel load source, which the ignition map may share.
  Load loadKind = Load::None;
  // The operand code of the fuel load function, or -1 when there is none; it is a wider int so
  // that -1 can mark the absence.
  int load = -1;
};

// Returns the sensor's input code when it is assigned, otherwise the fallback. InputOperand can
// still throw when the code would pass 0xFF.
std::uint8_t TFunctionMapper::SensorOperand(const TGeneration& gen, const TSensor* s,
                                            std::uint8_t fallback) const {
  return gen.Assigned(s) ? InputOperand(s->Channel()) : fallback;
}

// The load scaled from the TPS or the MAP sensor's raw reading; a sensor
// that is not defined raises the given message.
std::uint8_t TFunctionMapper::SensorLoad(const TGeneration& gen, bool byTps, const char* missing) {
  // Only a missing sensor raises the given message. A negative channel reaches InputOperand and
  // throws EUndefinedParam there. The offset and scale parameters become operands B and C, and the
  // function goes to the primary list.
  const TSensor* s = byTps ? gen.tps : gen.map;
  if (s == nullptr) throw TMapException(missing);
  auto r = Fn(byTps ? fkTpsScaling : fkMapScaling, 0x02);
  r.Args[0] = 8;
  r.Args[2] = 0xFFFF;
  r.Operands[0] = InputOperand(s->Channel());
  r.Operands[1] = AddParameter(byTps ? piTpsOffset : piMapOffset);
  r.Operands[2] = AddParameter(byTps ? piTpsScale : piMapScale);
  return AddFunction(r, true, false);
}

// A function of the secondary list that drives an output: generated only
// when an output is assigned to the function, fed by source and the given
// parameters (the first three as operands B to D).
std::uint8_t TFunctionMapper::OutputFunction(const TGeneration& gen, TOutputFunction function,
                                             std::uint8_t kind, std::uint16_t op,
                                             std::initializer_list<TParameterId> params,
                                             std::uint8_t source) {
  // With no output assigned, nothing is added, not even the parameters, and kOperandPrevious is
  // returned. Parameters beyond the third are still added to the list but have no operand. The
  // output number is placed in Args[1].
  const std::int16_t out = gen.Output(function);
  if (out < 0) return static_cast<std::uint8_t>(kOperandPrevious);
  auto r = Fn(kind, op);
  r.Operands[0] = source;
  std::size_t operand = 1;
  for (const TParameterId id : params) {
    const std::uint8_t p = AddParameter(id);
    if (operand < r.Operands.size()) r.Operands[operand++] = p;
  }
  r.Args[1] = static_cast<std::uint16_t>(out);
  return AddFunction(r, false, true);
}

// Enable fields and argument words beyond those the ECU's program needs are
// ours: an output function is generated when an output is assigned to it,
// the rest follows TFunctionConfig. The blocks run in the order the ECU's
// program lists them; each adds what its configuration enables.
void TFunctionMapper::Generate(ISyncLayout& sync) {
  // ectOperand is set first because the fuel, idle, start-up and cooling blocks all read it. The
  // order of the calls below fixes the function indexes, the parameter positions and the order of
  // the instruction lists.
  TGeneration gen(owner_, sync);
  gen.ectOperand = SensorOperand(gen, gen.ect, kOperandFE);

  GenerateMainRelay(gen);
  // The TDC parameter is always added right after the relay block, whether or not any record names
  // it.
  AddParameter(piTdcPosition);
  if (gen.injectors) GenerateFuel(gen);
  if (gen.g.IgnitionMode != TEngineGeometry::kNoIgnitionOutputs) GenerateIgnition(gen);
  GenerateShiftLights(gen);
  GenerateIdleValve(gen);
  GenerateThrottle(gen);
  if (gen.cfg.StartupBatch && gen.injectors) GenerateStartupBatch(gen);
  GenerateCoolingAndFuelPump(gen);
  GenerateTorqueConverter(gen);
  GenerateCamPhasing(gen);
  GenerateAcClutch(gen);
}

// The relay function is added only when an output is assigned to it, and it always goes to the
// secondary list.
void TFunctionMapper::GenerateMainRelay(const TGeneration& gen) {
  const std::int16_t relay = gen.Output(ofMainPowerRelay);
  if (relay < 0) return;
  const TFunctionConfig& cfg = gen.cfg;
  auto r = Fn(fkMainPowerRelay, 0x14);
  r.Args[1] = static_cast<std::uint16_t>(relay);
  // With a relay input, operand A reads that input, and Args[2] is set to 0x200 only when the
  // input lies within the input count. Without one, Args[0] is set to 4 and Args[3] to 1.
  if (cfg.RelayInput >= 0) {
    r.Operands[0] = InputOperand(cfg.RelayInput);
    if (gen.inputs > cfg.RelayInput) r.Args[2] = 0x200;
  } else {
    r.Args[0] = 4;
    r.Args[3] = 1;
  }
  AddFunction(r, false, true);
}

// Only for an engine with injectors: the fuel value flows from the load
// through the map, the compensations and the limits to the injectors.
void TFunctionMapper::GenerateFuel(TGeneration& gen) {
  // The staging table is added before the load functions, so its slot is ready when
  // GenerateInjectors builds the secondary injector compute.
  std::uint8_t stagingSlot = 0;
  if (gen.staged) stagingSlot = AddTable({.TableId = tiStagingRatio}, true, false);
  GenerateFuelLoad(gen);
  std::uint8_t fuel = GenerateFuelBase(gen);
  fuel = GenerateFuelCompensations(gen, fuel);
  fuel = GenerateFuelLimits(gen, fuel);
  fuel = GenerateStartupFuel(gen, fuel);
  GenerateInjectors(gen, fuel, stagingSlot);
  GenerateInjectionPhase(gen);
  GenerateAccelPump(gen);
}

void TFunctionMapper::GenerateFuelLoad(TGeneration& gen) {
  using Load = TGeneration::Load;
  // A MAP-based fuel map takes precedence: the TPS strategy applies only when the map is not
  // MAP-based.
  const bool fuelMap = gen.c.FuelMapBased();
  const bool fuelTps = !fuelMap && gen.c.FuelTpsBased();
  // This is the direct-throttle case: there is no TPS sensor and the throttle is read directly. A
  // raw reading function (operation 0x16) feeds a scaling function that multiplies by the TPS
  // scale parameter. tpsFunctionIndex_ keeps the index of the raw function. A ThrottleInput of -1
  // makes InputOperand throw.
  if (fuelTps && gen.tps == nullptr &&
      gen.cfg.ThrottleInputMode == TFunctionConfig::kThrottleDirect) {
    auto direct = Fn(fkTpsScaling, 0x16);
    direct.Operands[0] = InputOperand(gen.cfg.ThrottleInput);
    const std::uint8_t raw = AddFunction(direct, true, false);
    tpsFunctionIndex_ = static_cast<std::int32_t>(functions_.size()) - 1;
    directTps_ = true;
    auto scale = Fn(fkTpsScaling, 0x01);
    scale.Operands[0] = raw;
    scale.Operands[1] = AddParameter(piTpsScale);
    gen.load = AddFunction(scale, true, false);
    gen.loadKind = Load::Tps;
  } else if (fuelTps || fuelMap) {
    gen.load = SensorLoad(gen, fuelTps,
                          fuelTps ? "TPS fuel strategy but no TPS sensor defined"
                                  : "MAP fuel strategy but no MAP sensor defined");
    gen.loadKind = fuelTps ? Load::Tps : Load::Map;
  }
}

// The fuel map fed by the load, or a fixed pulse length without one.
std::uint8_t TFunctionMapper::GenerateFuelBase(const TGeneration& gen) {
  // Without a load, the fuel value is the operand of the fixed injection-pulse parameter.
  if (gen.load < 0) return AddParameter(piInjectionPulse);
  const auto loadOperand = static_cast<std::uint8_t>(gen.load);
  std::uint8_t fuel = AddTable({.Operand = loadOperand, .TableId = tiFuelMap}, true, false);
  // The alternate map reads the same load. The mux function takes both tables' slots, and its
  // result replaces the fuel value.
  if (gen.cfg.AltFuelMap) {
    const std::uint8_t alt =
        AddTable({.Operand = loadOperand, .TableId = tiVTechFuelMap}, true, false);
    auto mux = Fn(fkVTechFuelMux, 0x10);
    mux.Operands[0] = fuel;
    mux.Operands[1] = alt;
    fuel = AddFunction(mux, true, false);
  }
  return fuel;
}

// Temperature and atmospheric compensation.
std::uint8_t TFunctionMapper::GenerateFuelCompensations(const TGeneration& gen, std::uint8_t fuel) {
  const TFunctionConfig& cfg = gen.cfg;
  // A compensation is skipped when it is disabled or its sensor is unassigned. Its table reads the
  // sensor input and goes to the secondary list. The combining function reads the table slot and
  // the running fuel value, goes to the primary list, and becomes the new fuel value through the
  // captured reference. This chains the stages in the order coolant, intake air, atmospheric.
  const auto compensation = [&](bool enabled, const TSensor* s, std::uint8_t table,
                                std::uint8_t kind) {
    if (!enabled || !gen.Assigned(s)) return;
    const std::uint8_t slot =
        AddTable({.Operand = InputOperand(s->Channel()), .TableId = table}, false, true);
    auto r = Fn(kind, 0x01);
    r.Operands[0] = slot;
    r.Operands[1] = fuel;
    r.Args[0] = 10;
    fuel = AddFunction(r, true, false);
  };
  compensation(cfg.EctCompensation, gen.ect, tiFuelEctCompensation, fkFuelEctCompensation);
  compensation(cfg.IatCompensation, gen.iat, tiFuelIatCompensation, fkFuelIatCompensation);
  if (cfg.AtmCompensation && gen.Assigned(gen.baro)) {
    auto r = Fn(fkFuelAtmCompensation, 0x0E);
    r.Operands[0] = fuel;
    r.Operands[1] = AddParameter(piAtmCompRate);
    r.Operands[2] = AddParameter(piAtmCompReference);
    fuel = AddFunction(r, true, false);
  }
  return fuel;
}

// Governors and fuel cut-offs.
std::uint8_t TFunctionMapper::GenerateFuelLimits(const TGeneration& gen, std::uint8_t fuel) {
  const TFunctionConfig& cfg = gen.cfg;
  // Only the setpoint is an operand; the eight parameters after it are added for their positions
  // alone.
  if (cfg.FuelGovernor) {
    auto r = Fn(fkFuelGovernor, 0x101);
    r.Operands[0] = fuel;
    r.Operands[1] = AddParameter(piGovernorSetpoint);
    for (const std::int32_t id : {piFGovernorDeltaT, piGovernorEngage, piFGovernorPropGain,
                                  piFGovernorIntegralDownscale, piFGovernorAccumulatorCenter,
                                  piFGovernorMinRatio, piFGovernorMaxRatio, piGovernorWarmupTime})
      AddParameter(id);
    fuel = AddFunction(r, true, false);
  }
  // The throttle governor's result code is discarded, so the fuel chain continues from the value
  // before it.
  if (cfg.ThrottleGovernor) {
    auto r = Fn(fkThrottleGovernor, 0x102);
    r.Operands[0] = fuel;
    r.Operands[1] = AddParameter(piTGovernorMaxTps);
    for (const std::int32_t id : {piTGovernorEngageAccumulator, piTGovernorDeltaT,
                                  piGovernorIdleTps, piGovernorStartingTps})
      AddParameter(id);
    AddFunction(r, true, false);
  }
  {
    // The rpm fuel cut-off is always added and always becomes the new fuel value.
    auto r = Fn(fkRpmFuelCutoff, 0x05);
    r.Operands[0] = fuel;
    r.Operands[1] = AddParameter(piRpmFuelCutoff);
    fuel = AddFunction(r, true, false);
  }
  if (cfg.MapFuelCutoff) {
    auto r = Fn(fkMapFuelCutoff, 0x10);
    r.Operands[0] = fuel;
    r.Operands[1] = AddParameter(piMapFuelCutoff);
    // Operand C reads the MAP input, or kOperandPrevious when no MAP sensor is assigned.
    r.Operands[2] = SensorOperand(gen, gen.map, kOperandPrevious);
    fuel = AddFunction(r, true, false);
  }
  return fuel;
}

// Start-up enrichment and the fuel trim.
std::uint8_t TFunctionMapper::GenerateStartupFuel(const TGeneration& gen, std::uint8_t fuel) {
  // The TPS gate, the enrichment table (read by coolant temperature) and the start-up trim all go
  // to the secondary list. The fuel trim that combines the fuel value with the start-up trim goes
  // to both lists.
  if (!gen.cfg.StartupFuel) return fuel;
  auto gate = Fn(fkStartupFuelTpsCutoff, 0x10);
  gate.Operands[0] = SensorOperand(gen, gen.tps, kOperandPrevious);
  gate.Operands[1] = AddParameter(piStartupTpsCutoff);
  const std::uint8_t gated = AddFunction(gate, false, true);
  const std::uint8_t slot =
      AddTable({.Operand = gen.ectOperand, .TableId = tiStartupEnrichment}, false, true);
  auto trim = Fn(fkStartupFuelTrim, 0x11);
  trim.Operands[0] = slot;
  trim.Operands[1] = gated;
  trim.Operands[2] = AddParameter(piStartupEnrichmentTime);
  const std::uint8_t startupTrim = AddFunction(trim, false, true);
  auto fuelTrim = Fn(fkFuelTrim, 0x01);
  fuelTrim.Operands[0] = fuel;
  fuelTrim.Operands[1] = startupTrim;
  return AddFunction(fuelTrim, true, true);
}

// Injector scaling, then each cylinder's injector in firing order: after one
// dead-time adder, or each after its own cylinder trim.
void TFunctionMapper::GenerateInjectors(const TGeneration& gen, std::uint8_t fuel,
                                        std::uint8_t stagingSlot) {
  ISyncLayout& sync = gen.sync;
  // The primary scaling result replaces the fuel value that the dead-time adder and the cylinder
  // trims read.
  auto primary = Fn(fkPrimaryInjectorScaling, 0x01);
  primary.Operands[0] = fuel;
  fuel = AddFunction(primary, true, false);
  if (gen.staged) {
    auto secondary = Fn(fkSecondaryInjectorCompute, 0x06);
    secondary.Operands[0] = fuel;
    secondary.Operands[1] = stagingSlot;
    AddFunction(secondary, true, false);
  }
  auto battery = Fn(fkInjectorBatteryCompensation, 0x15);
  battery.Operands[0] = SensorOperand(gen, gen.c.GetSensor(ssBattery), kOperandPrevious);
  battery.Operands[1] = AddParameter(piInjectorDeadTime);
  battery.Operands[2] = AddParameter(piInjectorBatteryComp);
  AddFunction(battery, false, true);

  // Trims count as absent when each lies within 0.0001 of zero; an empty trim list also counts as
  // absent.
  const std::vector<float>& trims = gen.cfg.CylinderTrims;
  const bool noTrims =
      std::all_of(trims.begin(), trims.end(), [](float t) { return std::fabs(t) <= 0.0001f; });
  const std::int32_t secondaryStart = sync.SecondaryInjectorStart();
  if (noTrims) {
    auto adder = Fn(fkInjectorDeadTimeAdder, 0x04);
    adder.Operands[0] = fuel;
    AddFunction(adder, true, false);
    // One drive entry per cylinder, in firing order, for each cylinder whose injector index is not
    // negative.
    for (const std::int32_t cyl : gen.order)
      if (const std::int32_t inj = sync.CylinderInjector(cyl); inj >= 0)
        AddInstruction(kDriveOutput + static_cast<std::uint32_t>(inj), true, false);
    // A staged engine then adds a second pass at secondaryStart + injector. For example, a start
    // of 4 and injector 1 drive output 5.
    if (gen.staged && secondaryStart >= 0)
      for (const std::int32_t cyl : gen.order)
        if (const std::int32_t inj = sync.CylinderInjector(cyl); inj >= 0)
          AddInstruction(kDriveOutput + static_cast<std::uint32_t>(secondaryStart + inj), true,
                         false);
  } else {
    // With trims, each cylinder gets its own trim function and its own piCylinderTrim parameter
    // entry, so that id repeats once per cylinder in firing order.
    for (const std::int32_t cyl : gen.order) {
      auto trim = Fn(fkFuelCylinderTrim, 0x0F);
      trim.Operands[0] = fuel;
      trim.Operands[1] = AddParameter(piCylinderTrim);
      AddFunction(trim, true, false);
      if (const std::int32_t inj = sync.CylinderInjector(cyl); inj >= 0)
        AddInstruction(kDriveOutput + static_cast<std::uint32_t>(inj), true, false);
    }
  }
}

void TFunctionMapper::GenerateInjectionPhase(const TGeneration& gen) {
  std::uint8_t phaseSource = kOperandPrevious;
  // With the phase map enabled, the reference reads the table slot; without it, operand A is
  // kOperandPrevious.
  if (gen.cfg.InjectionPhaseMap)
    phaseSource = AddTable({.Operand = kOperandFE, .TableId = tiInjectionPhase}, true, false);
  auto reference = Fn(fkInjectionReference, 0x04);
  reference.Operands[0] = phaseSource;
  reference.Operands[1] = AddParameter(piInjectionPhase);
  AddFunction(reference, true, false);
  auto phaser = Fn(fkInjectionPhaser, 0x03);
  phaser.Operands[0] = kOperandPrevious;
  // The phaser goes in neither list, so it is not run from either list.
  AddFunction(phaser, false, false);
}

void TFunctionMapper::GenerateAccelPump(const TGeneration& gen) {
  if (!gen.cfg.AccelPump) return;
  auto pump = Fn(fkFuelAccelPump, 0x01);
  // The pump reads the fuel load when there is one, otherwise kOperandPrevious.
  pump.Operands[0] = gen.load >= 0 ? static_cast<std::uint8_t>(gen.load) : kOperandPrevious;
  pump.Operands[1] = AddParameter(piPumpValueFactor);
  AddFunction(pump, true, false);
  // The recharge depends on the configured PumpValue itself, not on a parameter entry.
  if (gen.cfg.PumpValue != 0) {
    auto recharge = Fn(fkAccelPumpRecharge, 0xFF);
    recharge.Operands[0] = kOperandPrevious;
    recharge.Operands[1] = AddParameter(piPumpRechargeQuanta);
    AddFunction(recharge, true, false);
  }
  auto loader = Fn(fkAccelPumpLoader, 0x08);
  loader.Operands[0] = kOperandPrevious;
  // Args[1] is InjectorSetting - 1; for example, a setting of 4 gives 3. This block is reached
  // only with a non-zero setting.
  loader.Args[1] = static_cast<std::uint16_t>(gen.g.InjectorSetting - 1);
  AddFunction(loader, true, false);
}

// Charge, the ignition outputs' charge entries, the ignition map and
// reference, then the phaser pairs of the ignition and tachometer outputs.
void TFunctionMapper::GenerateIgnition(const TGeneration& gen) {
  using Load = TGeneration::Load;
  ISyncLayout& sync = gen.sync;
  const TEngineSetup& setup = gen.setup;
  // The charge parameter feeds the cut-off or the loader here, and the tachometer's loader below.
  const std::uint8_t charge = AddParameter(piIgnitionCharge);
  if (setup.Sidestand()) {
    auto cutoff = Fn(fkIgnitionCutoff, 0x05);
    cutoff.Operands[0] = charge;
    cutoff.Operands[1] = AddParameter(piIgnitionCutoff);
    AddFunction(cutoff, true, false);
  } else {
    auto loader = Fn(fkIgnitionChargeLoader, 0x00);
    loader.Operands[0] = charge;
    loader.Args[0] = 1;
    AddFunction(loader, true, false);
  }
  // One drive entry per ignition output, starting at the sync layout's first output.
  const std::int32_t first = sync.FirstOutput();
  const std::int32_t ignitions = sync.OutputCount();
  for (std::int32_t k = 0; k < ignitions; ++k)
    AddInstruction(kDriveOutput + static_cast<std::uint32_t>(first + k), true, false);

  std::uint8_t ignitionLoad = kOperandFE;
  // The ignition map gets a load only when IgnitionLoad is set and the setup maps it. TPS is
  // chosen whenever it is mapped. MapMapped reads the same byte as HotWire.
  if (gen.cfg.IgnitionLoad && (setup.TpsMapped() || setup.MapMapped())) {
    const bool byTps = setup.TpsMapped();
    // The fuel load function is reused when its kind matches. Otherwise a new scaling function is
    // added, which throws if its sensor is missing.
    if ((byTps && gen.loadKind == Load::Tps) || (!byTps && gen.loadKind == Load::Map)) {
      ignitionLoad = static_cast<std::uint8_t>(gen.load);
    } else {
      ignitionLoad = SensorLoad(gen, byTps,
                                byTps ? "TPS ignition strategy but no TPS sensor defined"
                                      : "MAP ignition strategy but no MAP sensor defined");
    }
  }
  AddTable({.Operand = ignitionLoad, .TableId = tiIgnitionMap}, true, false);
  auto reference = Fn(fkIgnitionReference, 0x06);
  reference.Operands[0] = AddParameter(piIgnitionAdvance);
  reference.Args[1] = 1;
  AddFunction(reference, true, false);

  // One phaser record is added to neither list, then each target gets a pair of entries: the
  // phaser's entry and then the target. The first pair uses the entry plus 1. For example, a count
  // of 3 gives F+1, t0, F, t1, F, t2.
  const auto phaserPairs = [&](std::int32_t count, auto target) {
    auto phaser = Fn(fkIgnitionPhaser, 0x03);
    phaser.Operands[0] = kOperandPrevious;
    phaser.Operands[1] = kOperandPrevious;
    phaser.Args[1] = 1;
    AddFunction(phaser, false, false);
    const auto f = static_cast<std::uint32_t>(functions_.size() - 1);
    for (std::int32_t k = 0; k < count; ++k) {
      AddInstruction(FunctionEntry(f) + (k == 0 ? 1 : 0), true, false);
      AddInstruction(target(k), true, false);
    }
  };
  if (ignitions > 0) {
    const std::vector<std::int32_t>& order = gen.order;
    phaserPairs(ignitions, [&](std::int32_t k) {
      std::int32_t cyl = k;
      // In mode 0, output k serves cylinder k. Otherwise it serves the k-th cylinder in firing
      // order. Example: 2 outputs and order {0,2,3,1}. For k = 1 the cylinder is 2, which is at or
      // past the 2 outputs, so it is replaced by order[3] = 1.
      if (gen.g.IgnitionMode != 0) {
        cyl = k < static_cast<std::int32_t>(order.size()) ? order[k] : k;
        // Wasted spark: a cylinder beyond the outputs fires on its partner's.
        if (cyl >= ignitions && k + ignitions < static_cast<std::int32_t>(order.size()))
          cyl = order[k + ignitions];
      }
      return kFireIgnition + static_cast<std::uint32_t>(sync.CylinderIgnition(cyl));
    });
  }
  // Tachometer outputs get their own charge loader, whatever the sidestand setting, followed by
  // phaser pairs that drive outputs starting at FirstTachOutput.
  if (const std::int32_t tachs = sync.TachOutputCount(); tachs > 0) {
    auto loader = Fn(fkIgnitionChargeLoader, 0x00);
    loader.Operands[0] = charge;
    loader.Args[0] = 1;
    AddFunction(loader, true, false);
    const std::int32_t firstTach = sync.FirstTachOutput();
    phaserPairs(tachs, [&](std::int32_t k) {
      return kDriveOutput + static_cast<std::uint32_t>(firstTach + k);
    });
  }
}

void TFunctionMapper::GenerateShiftLights(const TGeneration& gen) {
  // The disengage parameter is taken as the id right after engage, as the paired rows of
  // ParameterNames show. Each shift function sets Args[1] to its output and goes to the primary
  // list.
  const auto shift = [&](TOutputFunction function, std::uint8_t kind, TParameterId engage) {
    const std::int16_t out = gen.Output(function);
    if (out < 0) return;
    auto r = Fn(kind, 0x07);
    r.Operands[0] = AddParameter(engage);
    r.Operands[1] = AddParameter(engage + 1);
    r.Args[1] = static_cast<std::uint16_t>(out);
    AddFunction(r, true, false);
  };
  shift(ofVTech, fkVTechControl, piVTechEngage);
  shift(ofUpshiftLight, fkUpshiftControl, piUpshiftEngage);
  shift(ofDownshiftLight, fkDownshiftControl, piDownshiftEngage);
}

void TFunctionMapper::GenerateIdleValve(const TGeneration& gen) {
  const std::int16_t idle = gen.Output(ofIdleValve);
  if (idle < 0) return;
  // The valve table reads the coolant operand. The gate names only the running value; the stalled
  // and starting values follow it by position.
  const std::uint8_t valve =
      AddTable({.Operand = gen.ectOperand, .TableId = tiIdleValve}, false, true);
  auto gate = Fn(fkIdleGate, 0x104);
  gate.Operands[0] = valve;
  gate.Operands[1] = AddParameter(piIvRunning);
  AddParameter(piIvStalled);
  AddParameter(piIvStarting);
  const std::uint8_t gated = AddFunction(gate, false, true);
  // idleGateIndex_ is the gate's function index, not its operand code.
  idleGateIndex_ = static_cast<std::int32_t>(functions_.size()) - 1;
  const std::uint8_t rpm = AddTable({.Operand = gen.ectOperand, .TableId = tiIdleRpm}, false, true);
  // The servo reads the idle-rpm table, the gated valve value and the TPS threshold. Six more
  // parameters follow by position, and Args[1] holds the valve output.
  auto servo = Fn(fkIdleServoControl, 0x105);
  servo.Operands[0] = rpm;
  servo.Operands[1] = gated;
  servo.Operands[2] = AddParameter(piIdleServoTpsThreshold);
  for (const std::int32_t id : {piIdleServoAccumulatorRange, piIdleServoRtb,
                                piIdleServoRpmThreshold, piIdleServoEngageDelay, piIvMin, piIvMax})
    AddParameter(id);
  servo.Args[1] = static_cast<std::uint16_t>(idle);
  const std::uint8_t served = AddFunction(servo, false, true);
  auto learning = Fn(fkIdleLearning, 0x106);
  // The learning function reads the servo's result.
  learning.Operands[0] = served;
  learning.Operands[1] = AddParameter(piIdleLearningGain);
  AddFunction(learning, false, true);
}

// The electronic throttle: pedal scaling, drive and limit.
void TFunctionMapper::GenerateThrottle(const TGeneration& gen) {
  const std::int16_t throttle = gen.Output(ofThrottle);
  if (throttle < 0) return;
  // The pedal function reads the pedal input, or kOperandPrevious when the pedal sensor is
  // unassigned. All three throttle functions go to the primary list.
  auto pps = Fn(fkPpsScaling, 0x02);
  pps.Operands[0] = SensorOperand(gen, gen.c.GetSensor(ssPedal), kOperandPrevious);
  pps.Operands[1] = AddParameter(piPpsOffset);
  pps.Operands[2] = AddParameter(piPpsScale);
  const std::uint8_t pedal = AddFunction(pps, true, false);
  auto control = Fn(fkThrottleControl, 0x04);
  control.Operands[0] = pedal;
  control.Args[1] = static_cast<std::uint16_t>(throttle);
  const std::uint8_t driven = AddFunction(control, true, false);
  auto limit = Fn(fkThrottleLimit, 0x0A);
  limit.Operands[0] = driven;
  limit.Operands[1] = AddParameter(piMaxThrottle);
  AddFunction(limit, true, false);
}

void TFunctionMapper::GenerateStartupBatch(const TGeneration& gen) {
  // Both the table, read by coolant temperature, and the trigger go to the secondary list.
  // Generate calls this only with start-up batch enabled and injectors present.
  const std::uint8_t slot =
      AddTable({.Operand = gen.ectOperand, .TableId = tiStartupBatch}, false, true);
  auto trigger = Fn(fkStartupBatchTrigger, 0x13);
  trigger.Operands[0] = slot;
  trigger.Operands[1] = AddParameter(piStartupBatchStallTime);
  AddFunction(trigger, false, true);
}

// Fan, over-temperature lamp, fuel pump.
void TFunctionMapper::GenerateCoolingAndFuelPump(const TGeneration& gen) {
  // The fan and the over-temperature lamp each depend only on their own output and both read the
  // coolant operand.
  OutputFunction(gen, ofCoolingFan, fkCoolingFanControl, 0x10, {piFanStart, piFanStop},
                 gen.ectOperand);
  OutputFunction(gen, ofOvertempIndicator, fkCoolantOvertemp, 0x10,
                 {piOvertempStart, piOvertempStop}, gen.ectOperand);
  // Without a fuel-pump output, the whole pump chain is skipped, including the fuel-pressure
  // sensor lookup below.
  if (gen.Output(ofFuelPump) < 0) return;
  OutputFunction(gen, ofFuelPump, fkFuelPumpPrime, 0x13, {piFuelPumpPrimeTime}, kOperandPrevious);
  OutputFunction(gen, ofFuelPump, fkFuelPumpControl, 0x10, {}, kOperandPrevious);
  if (gen.cfg.FuelPumpServo)
    OutputFunction(gen, ofFuelPump, fkFuelPumpServo, 0x100,
                   {piFuelPressureSetpoint, piFuelPressurePropGain, piFuelPressureIntGain,
                    piFuelPumpMaxDrive, piFuelPumpMinDrive, piFuelPumpForwardComp},
                   SensorOperand(gen, gen.c.GetSensor(ssFuelPressure), kOperandPrevious));
}

void TFunctionMapper::GenerateTorqueConverter(const TGeneration& gen) {
  if (gen.Output(ofTcClutch) < 0) return;
  // The throttle operand is looked up once and shared by the engage and disengage conditions. The
  // seven functions go to the secondary list and chain through kOperandPrevious.
  const std::uint8_t throttle = SensorOperand(gen, gen.tps, kOperandPrevious);
  OutputFunction(gen, ofTcClutch, fkTccEngageConditions, 0x10, {piTccEngageTps, piTccEngageMap},
                 throttle);
  OutputFunction(gen, ofTcClutch, fkTccGates, 0x10, {}, kOperandPrevious);
  OutputFunction(gen, ofTcClutch, fkTccEngage, 0x10, {}, kOperandPrevious);
  OutputFunction(gen, ofTcClutch, fkTccEngageDelay, 0x0C, {piTccEngageDelay}, kOperandPrevious);
  OutputFunction(gen, ofTcClutch, fkTccDisengageConditions, 0x10,
                 {piTccDisengageTps, piTccDisengageMap}, throttle);
  OutputFunction(gen, ofTcClutch, fkTccDisengage, 0x10, {}, kOperandPrevious);
  OutputFunction(gen, ofTcClutch, fkTccControl, 0x10, {}, kOperandPrevious);
}

void TFunctionMapper::GenerateCamPhasing(const TGeneration& gen) {
  const std::int16_t vanos = gen.Output(ofVanos);
  if (vanos < 0) return;
  // The cam-phase table reads kOperandFE and goes to the primary list. The control function names
  // the target as an operand, adds six more parameters by position, and places the output in
  // Args[1].
  const std::uint8_t slot = AddTable({.Operand = kOperandFE, .TableId = tiCamPhase}, true, false);
  auto r = Fn(fkVanosControl, 0x107);
  r.Operands[0] = slot;
  r.Operands[1] = AddParameter(piCamPhaseTarget);
  for (const std::int32_t id : {piVanosMinRtb, piVanosPropGain, piVanosIntegralGain, piVanosSpeed,
                                piVanosMinOutput, piVanosMaxOutput})
    AddParameter(id);
  r.Args[1] = static_cast<std::uint16_t>(vanos);
  AddFunction(r, true, false);
}

void TFunctionMapper::GenerateAcClutch(const TGeneration& gen) {
  if (gen.Output(ofAcClutch) < 0) return;
  const std::uint8_t throttle = SensorOperand(gen, gen.tps, kOperandPrevious);
  // The engage gate adds Low before High, while the disengage gate adds High before Low. Both
  // gates read kOperandFE, and the two TPS steps read the shared throttle operand.
  OutputFunction(gen, ofAcClutch, fkAcClutchEngageGate, 0x10, {piAcLowReEngage, piAcHighReEngage},
                 kOperandFE);
  OutputFunction(gen, ofAcClutch, fkAcClutchEngage, 0x10, {piAcTpsReEngage}, throttle);
  OutputFunction(gen, ofAcClutch, fkAcClutchDisengageGate, 0x10,
                 {piAcHighDisengage, piAcLowDisengage}, kOperandFE);
  OutputFunction(gen, ofAcClutch, fkAcClutchDisengage, 0x10, {piAcTpsDisengage}, throttle);
  OutputFunction(gen, ofAcClutch, fkAcClutchDrive, 0x10, {}, kOperandPrevious);
}

}  // namespace ruz
