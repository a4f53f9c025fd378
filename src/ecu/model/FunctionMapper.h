#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exception.h"
#include "ecu/model/ECUTypes.h"

namespace ruz {

class IMapperOwner;
class TSensor;

// One function of the ECU's program. Host order; the wire form puts the
// five words in the ECU's order (ToBytes).
struct TFunctionRecord {
  static constexpr std::size_t kSize = 16;
  std::uint16_t Operation = 0;
  std::array<std::uint8_t, 4> Operands{};  // A to D
  std::array<std::uint16_t, 4> Args{};     // argument words 1 to 4
  std::uint8_t ArgByte = 0;
  std::uint8_t Kind = 0;  // index into FunctionNames

  // [0] operation, [2..5] operands, [6], [8], [10], [12] argument words,
  // [14] argument byte, [15] kind. The kind byte is never swapped.
  std::array<std::uint8_t, kSize> ToBytes(bool bigEndian) const;
  friend bool operator==(const TFunctionRecord&, const TFunctionRecord&) = default;
};

// One ECU table of the program: which slot it occupies and what feeds it.
struct TTableRecord {
  static constexpr std::size_t kSize = 12;
  std::uint8_t Slot = 0;      // byte 0; 255: no such table
  std::uint8_t Operand = 0;   // byte 6: the operand that feeds the lookup
  std::uint8_t Operand2 = 0;  // byte 8
  std::uint8_t TableId = 0;   // byte 9: index into TableNames
  std::array<std::uint8_t, kSize> ToBytes() const;
  friend bool operator==(const TTableRecord&, const TTableRecord&) = default;
};

// The sensor messages of the program generation.
class TMapException : public Exception {
 public:
  using Exception::Exception;
};

extern const std::array<std::string_view, 16> TableNames;
extern const std::array<std::string_view, 58> FunctionNames;
extern const std::array<std::string_view, 88> ParameterNames;

// Parameter ids, by index into ParameterNames. Units: (tb) timer ticks,
// (rtb) 2^23 over the timer ticks of one engine cycle, (sspos) sync
// teeth times 2^position shift.
enum TParameterId : std::uint8_t {
  piTpsOffset = 0,
  piTpsScale = 1,
  piMapOffset = 2,
  piMapScale = 3,
  piInjectionPulse = 4,
  piInjectorDeadTime = 5,
  piInjectionPhase = 6,
  piRpmFuelCutoff = 7,
  piIgnitionCharge = 8,
  piIgnitionCutoff = 9,
  piIgnitionAdvance = 10,
  piTdcPosition = 11,
  piVTechEngage = 12,
  piVTechDisengage = 13,
  piUpshiftEngage = 14,
  piUpshiftDisengage = 15,
  piDownshiftEngage = 16,
  piDownshiftDisengage = 17,
  piIdleServoTpsThreshold = 18,
  piIdleServoAccumulatorRange = 19,
  piIdleServoRtb = 20,
  piIdleServoRpmThreshold = 21,
  piIdleServoEngageDelay = 22,
  piAtmCompRate = 23,
  piAtmCompReference = 24,
  piCylinderTrim = 25,
  piPumpValueFactor = 26,
  piPumpRechargeQuanta = 27,
  piStartupEnrichmentTime = 28,
  piStartupTpsCutoff = 29,
  piStartupBatchStallTime = 30,
  piBoostCutoff = 31,
  piFanStart = 32,
  piFanStop = 33,
  piGovernorSetpoint = 34,
  piFGovernorDeltaT = 35,
  piGovernorEngage = 36,
  piFGovernorPropGain = 37,
  piFGovernorIntegralDownscale = 38,
  piFGovernorAccumulatorCenter = 39,
  piFGovernorMinRatio = 40,
  piFGovernorMaxRatio = 41,
  piTGovernorMaxTps = 42,
  piTGovernorEngageAccumulator = 43,
  piTGovernorDeltaT = 44,
  piIvRunning = 45,
  piIvStalled = 46,
  piIvStarting = 47,
  piIvMin = 48,
  piIvMax = 49,
  piIdleLearningGain = 50,
  piGovernorWarmupTime = 51,
  piGovernorIdleTps = 52,
  piGovernorStartingTps = 53,
  piFuelPumpPrimeTime = 54,
  piOvertempStart = 55,
  piOvertempStop = 56,
  piTccEngageTps = 57,
  piTccEngageMap = 58,
  piTccEngageDelay = 59,
  piTccDisengageTps = 60,
  piTccDisengageMap = 61,
  piCamPhaseTarget = 62,
  piVanosMinRtb = 63,
  piVanosPropGain = 64,
  piVanosIntegralGain = 65,
  piVanosSpeed = 66,
  piVanosMinOutput = 67,
  piVanosMaxOutput = 68,
  piMapFuelCutoff = 69,
  piPpsOffset = 70,
  piPpsScale = 71,
  piFuelPressureSetpoint = 72,
  piFuelPressurePropGain = 73,
  piFuelPressureIntGain = 74,
  piFuelPumpMaxDrive = 75,
  piFuelPumpMinDrive = 76,
  piFuelPumpForwardComp = 77,
  piAcLowReEngage = 78,
  piAcHighReEngage = 79,
  piAcLowDisengage = 80,
  piAcHighDisengage = 81,
  piAcTpsDisengage = 82,
  piAcTpsReEngage = 83,
  piMaxThrottle = 84,
  piInjectorBatteryComp = 85,
  piAltSoftCutoff = 86,
  piAltHardCutoff = 87,
};

// The ignition unit's fixed parameter list, in transfer order.
constexpr std::array<TParameterId, 6> kModel8Parameters = {piTdcPosition,    piIgnitionAdvance,
                                                           piIgnitionCutoff, piRpmFuelCutoff,
                                                           piAltSoftCutoff,  piAltHardCutoff};
// A parameter's position in that list.
constexpr std::size_t Model8ParameterAt(TParameterId id) {
  std::size_t i = 0;
  while (i < kModel8Parameters.size() && kModel8Parameters[i] != id) ++i;
  return i;
}

// Function kinds, by index into FunctionNames.
enum TFunctionKind : std::uint8_t {
  fkTpsScaling = 0,
  fkMapScaling = 1,
  fkInjectorDeadTimeAdder = 2,
  fkRpmFuelCutoff = 3,
  fkInjectionPhaser = 4,
  fkIgnitionCutoff = 5,
  fkIgnitionChargeLoader = 6,
  fkIgnitionReference = 7,
  fkIgnitionPhaser = 8,
  fkVTechControl = 9,
  fkFuelEctCompensation = 10,
  fkFuelIatCompensation = 11,
  fkUpshiftControl = 12,
  fkDownshiftControl = 13,
  fkIdleServoControl = 14,
  fkIdleGate = 15,
  fkFuelAtmCompensation = 16,
  fkFuelCylinderTrim = 17,
  fkInjectionReference = 18,
  fkFuelAccelPump = 19,
  fkAccelPumpRecharge = 20,
  fkAccelPumpLoader = 21,
  fkStartupFuelTpsCutoff = 22,
  fkStartupFuelTrim = 23,
  fkFuelTrim = 24,
  fkStartupBatchTrigger = 25,
  fkCoolingFanControl = 28,
  fkFuelGovernor = 29,
  fkThrottleGovernor = 30,
  fkIdleLearning = 31,
  fkPrimaryInjectorScaling = 32,
  fkSecondaryInjectorCompute = 33,
  fkFuelPumpPrime = 34,
  fkFuelPumpControl = 35,
  fkCoolantOvertemp = 36,
  fkTccEngageConditions = 37,
  fkTccGates = 38,
  fkTccEngage = 39,
  fkTccEngageDelay = 40,
  fkTccDisengageConditions = 41,
  fkTccDisengage = 42,
  fkTccControl = 43,
  fkVanosControl = 44,
  fkVTechFuelMux = 45,
  fkMapFuelCutoff = 46,
  fkPpsScaling = 47,
  fkThrottleControl = 48,
  fkThrottleLimit = 49,
  fkFuelPumpServo = 50,
  fkAcClutchEngageGate = 51,
  fkAcClutchEngage = 52,
  fkAcClutchDisengageGate = 53,
  fkAcClutchDisengage = 54,
  fkAcClutchDrive = 55,
  fkInjectorBatteryCompensation = 56,
  fkMainPowerRelay = 57,
};

// ECU table ids, by index into TableNames.
enum TTableId : std::uint8_t {
  tiFuelMap = 0,
  tiIgnitionMap = 1,
  tiFuelTempCompensation = 2,
  tiFuelIatCompensation = 3,
  tiFuelEctCompensation = 5,
  tiIdleRpm = 6,
  tiInjectionPhase = 7,
  tiStartupBatch = 8,
  tiStartupEnrichment = 9,
  tiIdleValve = 10,
  tiStagingRatio = 11,
  tiCamPhase = 12,
  tiVTechFuelMap = 13,
  tiAltIgnitionMap = 14,
};

// Operand codes: a table's slot (0 to 15) as it stands, or one of these
// plus an index.
constexpr std::uint8_t kOperandFunction = 16;       // + function index below kLowFunctions
constexpr std::uint8_t kOperandInput = 48;          // + input channel below the last input record
constexpr std::uint8_t kOperandParameter = 64;      // + position in the parameter list
constexpr std::uint8_t kOperandFunctionHigh = 160;  // + function index from kLowFunctions up
constexpr std::uint8_t kOperandInputHigh = 240;     // + channel - input records, from the last up
constexpr std::uint32_t kLowFunctions = 32;

// Instruction entries: a table's slot (look it up), or one of these plus an
// index.
constexpr std::uint32_t kRunFunction = 16;    // + 2 x function index
constexpr std::uint32_t kFireIgnition = 128;  // + ignition output's index in the sync output list
constexpr std::uint32_t kDriveOutput = 160;   // + output's index in the sync output list
// The entry that runs function f; the ignition phaser's first entry adds 1.
constexpr std::uint32_t FunctionEntry(std::uint32_t f) { return kRunFunction + 2 * f; }

// Fixed operand sources.
constexpr std::uint8_t kOperandF0 = 0xF0;
constexpr std::uint8_t kOperandFD = 0xFD;
constexpr std::uint8_t kOperandFE = 0xFE;
constexpr std::uint8_t kOperandPrevious = 0xFF;
constexpr std::uint32_t kEndOfList = 0xFFFFFFFF;

// What the program generation needs of the sync mapper's output list
// (models other than 8). Accessors that compile do so on demand.
class ISyncLayout {
 public:
  virtual std::int32_t FirstOutput() = 0;             // list index of the first ignition output
  virtual std::int32_t OutputCount() = 0;             // ignition outputs
  virtual std::int32_t SecondaryInjectorStart() = 0;  // -1: none
  virtual std::int32_t FirstTachOutput() = 0;
  virtual std::int32_t TachOutputCount() = 0;
  // Do not compile; -1 past the cylinders.
  virtual std::int32_t CylinderInjector(std::int32_t cylinder) = 0;
  virtual std::int32_t CylinderIgnition(std::int32_t cylinder) = 0;

 protected:
  ~ISyncLayout() = default;
};

// Compiles the controller's configuration into the ECU's parameter list,
// table list and (models other than 8) function program. Compiles on
// demand; the controller invalidates it. GUI thread only.
class TFunctionMapper {
 public:
  static constexpr std::size_t kMaxFunctions = 48;
  static constexpr std::size_t kMaxTables = 16;
  static constexpr std::size_t kMaxParameters = 128;
  static constexpr std::size_t kInstructionCount = 128;
  static constexpr std::size_t kMaxPrimary = 128;
  static constexpr std::size_t kMaxSecondary = 64;

  explicit TFunctionMapper(IMapperOwner& owner);
  virtual ~TFunctionMapper() = default;
  TFunctionMapper(const TFunctionMapper&) = delete;
  TFunctionMapper& operator=(const TFunctionMapper&) = delete;

  // One word per listed parameter, in list order, host order.
  virtual std::vector<std::uint16_t> GetParameterValues();
  // Never raises for a configuration that cannot be generated: the program
  // stops where generation failed and LastCompileError() keeps why.
  virtual void Compile();

  bool Compiled() const { return compiled_; }
  void Invalidate() { compiled_ = false; }

  std::int32_t FunctionCount();
  // Raises for an index outside the list.
  TFunctionRecord GetFunction(std::int32_t index);
  // 128 entries once compiled for a model other than 8; empty on model 8.
  std::vector<std::uint32_t> GetInstructions();
  // The first table record with this id; Slot 255 when there is none.
  TTableRecord GetTableInfo(std::uint8_t id);
  std::vector<TTableRecord> GetTables();
  // Parameter ids in transfer order.
  std::vector<std::int32_t> GetParameters();
  std::int32_t TpsFunctionIndex();
  std::int32_t IdleGateIndex();
  std::int32_t EctCompensationInput();
  std::int32_t IatCompensationInput();
  // Why the last compile stopped early; null when it completed. A program
  // download raises it instead of sending a truncated program.
  std::exception_ptr LastCompileError();

 protected:
  // Operand code of the function's result.
  std::uint8_t AddFunction(const TFunctionRecord& rec, bool toPrimary, bool toSecondary);
  // The slot given to the table.
  std::uint8_t AddTable(TTableRecord rec, bool toPrimary, bool toSecondary);
  // Operand code of the parameter.
  std::uint8_t AddParameter(std::int32_t id);
  std::uint8_t InputOperand(std::int32_t input) const;
  void AddInstruction(std::uint32_t entry, bool toPrimary, bool toSecondary);
  // Empties every list, as at the start of a compile.
  void ResetLists();
  // Closes the lists into the instruction array.
  void BuildInstructions();
  // The sync mapper's output layout; null when the controller has none.
  virtual ISyncLayout* SyncLayout();

  IMapperOwner& owner_;

 private:
  void EnsureCompiled() {
    if (!compiled_) Compile();
  }
  void CompileModel8();

  // The function program's generation, one routine per block of the
  // program, in program order.
  struct TGeneration;
  void Generate(ISyncLayout& sync);
  void GenerateMainRelay(const TGeneration& gen);
  void GenerateFuel(TGeneration& gen);
  void GenerateFuelLoad(TGeneration& gen);
  // These take the fuel value's operand and return it as they leave it.
  std::uint8_t GenerateFuelBase(const TGeneration& gen);
  std::uint8_t GenerateFuelCompensations(const TGeneration& gen, std::uint8_t fuel);
  std::uint8_t GenerateFuelLimits(const TGeneration& gen, std::uint8_t fuel);
  std::uint8_t GenerateStartupFuel(const TGeneration& gen, std::uint8_t fuel);
  void GenerateInjectors(const TGeneration& gen, std::uint8_t fuel, std::uint8_t stagingSlot);
  void GenerateInjectionPhase(const TGeneration& gen);
  void GenerateAccelPump(const TGeneration& gen);
  void GenerateIgnition(const TGeneration& gen);
  void GenerateShiftLights(const TGeneration& gen);
  void GenerateIdleValve(const TGeneration& gen);
  void GenerateThrottle(const TGeneration& gen);
  void GenerateStartupBatch(const TGeneration& gen);
  void GenerateCoolingAndFuelPump(const TGeneration& gen);
  void GenerateTorqueConverter(const TGeneration& gen);
  void GenerateCamPhasing(const TGeneration& gen);
  void GenerateAcClutch(const TGeneration& gen);
  std::uint8_t SensorOperand(const TGeneration& gen, const TSensor* s, std::uint8_t fallback) const;
  std::uint8_t SensorLoad(const TGeneration& gen, bool byTps, const char* missing);
  std::uint8_t OutputFunction(const TGeneration& gen, TOutputFunction function, std::uint8_t kind,
                              std::uint16_t op, std::initializer_list<TParameterId> params,
                              std::uint8_t source);

  std::int32_t CompensationInput(std::uint8_t kind);
  std::vector<std::uint16_t> ParameterValuesOtherModels();

  std::int32_t tpsFunctionIndex_ = -1;
  std::vector<TFunctionRecord> functions_;
  std::vector<TTableRecord> tables_;
  std::vector<std::int32_t> parameters_;
  std::vector<std::uint32_t> instructions_;
  std::vector<std::uint32_t> primary_;
  std::vector<std::uint32_t> secondary_;
  bool compiled_ = false;
  std::int32_t idleGateIndex_ = -1;
  bool directTps_ = false;
  std::exception_ptr compileError_;
};

}  // namespace ruz
