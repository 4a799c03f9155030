#pragma once
// The description ids of the fluid container's parameters (object type
// kFluidContainerId), named once for every reader and writer, and the ids
// that choice parameters hold. Lengths are in host units (centimetres);
// rates are fractions lost per frame. The defaults of a new container and
// the conversions into the run's record are the table of
// fluid_container_params.h.
#include "c4d_types.h"

enum : Int32 {
  // --- Container geometry and run -------------------------------------------
  kFcSize = 1033,                   // vector: full edge lengths of the box
  kFcOffset = 1429,                 // vector: box centre in object coordinates
  kFcVoxelSize = 1219,              // real: voxel edge length
  kFcLegacySceneScale = 1001,       // real: scale of scenes of older versions (upgrades only)
  kFcAdaptiveContainer = 1123,      // bool: the grid box follows the content
  kFcClosedSideNegX = 1308,         // bool each: the six sides of the box are closed
  kFcClosedSidePosX = 1309,
  kFcClosedSideNegY = 1310,
  kFcClosedSidePosY = 1311,
  kFcClosedSideNegZ = 1312,         // host z: the core's +z side
  kFcClosedSidePosZ = 1313,         // host z: the core's -z side
  kFcUncachedAdvection = 1364,      // bool: no departure-point caches
  kFcStatusText = 1218,             // text: grid and memory summary
  kFcTimeRange = 1250,              // choice of kTimeRange*
  kFcCustomRangeStart = 1117,       // time
  kFcCustomRangeEnd = 1217,         // time
  kFcPlaybackScale = 1359,          // real: cache frames per document frame (integer part)
  kFcPlaybackOffset = 1279,         // real: cache frames subtracted (integer part)
  kFcTimeScale = 1002,              // real
  kFcMaxSubsteps = 1258,            // real, truncated
  kFcPressureCycles = 1428,         // real, truncated: multigrid cycles of a pressure solve
  kFcSimulateWhileRendering = 1074, // bool
  kFcStartEmpty = 1118,             // bool: start from empty channels, else from the state file
  kFcTakeStateTime = 1120,          // bool: take over the time of the state file's frame
  kFcInitialStateFile = 1119,       // file name: the cache-frame file of the initial state
  kFcStretchSourcesToSides = 1412,  // bool: the sources' box reaches the closed sides
  kFcZeroInsideSolids = 1350,       // bool: cached channels hold 0 inside solids
  kFcUpresFactor = 1363,            // real, truncated
  kFcUpresNoiseScale = 1365,        // real
  kFcUpresNoiseRoughness = 1366,    // real, clamped to [0, 1]
  kFcStatusRefreshSwitch = 1325,    // bool: an edit refreshes the status text
  kFcRunReservedFlag = 1032,        // bool: written by the defaults only

  // --- Velocity and forces --------------------------------------------------
  kFcInitialVelocityDirection = 1247,  // vector
  kFcInitialVelocitySpeed = 1248,      // real
  kFcVelocityAdvection = 1423,         // choice of kAdvection*
  kFcChannelAdvection = 1424,          // choice of kAdvection*
  kFcAdaptiveTracer = 1407,            // bool: adaptive back-tracing, else RK2
  kFcCubicInterpolation = 1070,        // bool: monotone cubic, else linear
  kFcVelocityContentThreshold = 1315,  // real
  kFcVelocityDamping = 1262,           // real, clamped to [0, 1]
  kFcVorticity = 1003,                 // real: confinement strength
  kFcVorticityMaskChannel = 1421,      // choice of kChannel*
  kFcVorticityMaskCurve = 1422,        // curve
  kFcTurbulenceIntensity = 1146,       // real
  kFcTurbulenceMaskChannel = 1321,     // choice of kChannel*
  kFcTurbulenceMaskCurve = 1322,       // curve
  kFcTurbulenceScaleFirst = 1356,      // real: one bound of the turbulence scales
  kFcTurbulenceScaleSecond = 1357,     // real: the other bound
  kFcTurbulencePeriod = 1261,          // time
  kFcTurbulencePersistence = 1358,     // real
  kFcLegacyTurbulenceScale = 1147,     // real: upgrades only
  kFcLegacyTurbulenceOctaves = 1148,   // real: upgrades only
  kFcTurbulenceGroupValue = 1149,      // real: not read
  kFcTurbulenceGroupVector = 1150,     // vector: not read
  kFcParticleInfluence = 1260,         // real: particle output's share of the fluid velocity

  // --- Channels simulated and cached ----------------------------------------
  kFcSimulateDensity = 1107,
  kFcSimulateTemperature = 1108,
  kFcSimulateFuel = 1109,
  kFcSimulateBurn = 1110,
  kFcCacheDensity = 1295,
  kFcCacheTemperature = 1294,
  kFcCacheFuel = 1296,
  kFcCacheBurn = 1297,
  kFcCacheVelocity = 1106,
  kFcCacheSolid = 1266,              // never written; read as true
  kFcChannelsReservedFirst = 1111,   // bool each: written by the defaults only
  kFcChannelsReservedSecond = 1112,

  // --- Channel settings -----------------------------------------------------
  kFcTemperatureLoss = 1013,
  kFcTemperatureHalfLife = 1305,      // time, from the loss rate
  kFcTemperatureDiffusion = 1012,
  kFcTemperatureBuoyancy = 1005,
  kFcTemperatureBuoyancyDirection = 1122,
  kFcTemperatureThreshold = 1268,
  kFcDensityLoss = 1015,
  kFcDensityHalfLife = 1304,
  kFcDensityDiffusion = 1132,
  kFcDensityBuoyancy = 1004,
  kFcDensityBuoyancyDirection = 1121,
  kFcDensityThreshold = 1267,
  kFcFuelLoss = 1063,
  kFcFuelDiffusion = 1206,
  kFcFuelToDivergence = 1010,        // real each: the fuel's couplings
  kFcFuelToTemperature = 1011,
  kFcFuelToDensity = 1014,
  kFcFuelCurveChannel = 1369,        // choice of kChannel*
  kFcFuelCurve = 1370,               // curve
  kFcFuelCurveBlur = 1371,           // real: blur radius of the curve's channel
  kFcFuelThreshold = 1269,
  kFcFuelGroupValue = 1205,          // real: not read
  kFcChannelGroupChoice = 1288,      // integer: not read
  kFcFuelGroupChoice = 1289,         // integer: not read
  kFcBurnLossMode = 1372,            // choice: kBurnLossLinear, else exponential
  kFcBurnLinearLoss = 1375,
  kFcBurnLoss = 1040,
  kFcBurnHalfLife = 1306,
  kFcBurnDiffusion = 1244,
  kFcBurnThreshold = 1270,

  // --- Viewport display -----------------------------------------------------
  kFcDisplayMode = 1335,             // choice of kDisplay*
  kFcDisplayChannel = 1089,          // choice of kChannel*, or kDisplayVelocityChannels
  kFcSliceOrientation = 1087,
  kFcSlicePosition = 1088,           // real, clamped to [-1, 1]
  kFcSliceDensity = 1346,            // real: slices per voxel of the volume display
  kFcDisplayDensityScale = 1347,
  kFcDisplayColourMode = 1416,       // choice of kDisplayColour*
  kFcDisplayRenderColours = 1420,    // bool
  kFcValueRangeLow = 1140,          // real: the display value range
  kFcValueRangeHigh = 1141,
  kFcDisplayRangeFromFrame = 1237,   // bool
  kFcDisplayGradient = 1090,         // gradient
  kFcParticleDisplayGradient = 1339, // gradient
  kFcDisplayLinearFilter = 1353,     // bool
  kFcDrawBox = 1349,                 // bool
  kFcDrawGrid = 1316,                // bool
  kFcDisplayReservedFlag = 1085,     // bool: written by the defaults only

  // --- Fire shading ---------------------------------------------------------
  kFcFireChannel = 1162,             // choice of kChannel*
  kFcFireCurve = 1200,               // curve
  kFcFireDensityScale = 1182,
  kFcFireColourMode = 1178,          // choice of kFireColour*
  kFcFireGradient = 1037,            // gradient
  kFcFireColourIntensity = 1042,
  kFcBlackBodyLow = 1234,            // real: temperatures of the black-body table
  kFcBlackBodyHigh = 1127,
  kFcBlackBodyScale = 1299,          // real: its inverse scales the table
  kFcBlackBodyFalloff = 1403,        // real: exp(-value) scales the table
  kFcBlackBodyTintRed = 1300,
  kFcBlackBodyTintGreen = 1301,
  kFcBlackBodyTintBlue = 1302,
  kFcFireSecondChannel = 1170,       // choice of kChannel*
  kFcFireSecondCurve = 1041,         // curve
  kFcFireSecondBlur = 1273,
  kFcFireSmokeMask = 1181,
  kFcFireBlur = 1272,
  kFcFireDisplacementRate = 1390,
  kFcFireDetailAmplitude = 1392,
  kFcFireDetailScaleFirst = 1393,
  kFcFireDetailScaleSecond = 1394,
  kFcFireDetailPersistence = 1395,
  kFcFireDetailPeriod = 1411,        // time
  kFcFireShadingValue = 1303,

  // --- Smoke shading --------------------------------------------------------
  kFcSmokeChannel = 1186,            // choice of kChannel*
  kFcSmokeCurve = 1201,              // curve
  kFcSmokeColourScale = 1018,
  kFcSmokeGradient = 1202,           // gradient
  kFcSmokeColourFactor = 1204,
  kFcSmokeSecondGradient = 1324,     // gradient
  kFcSmokeThirdGradient = 1203,      // gradient
  kFcSmokeIllumination = 1280,       // choice of kIllumination*
  kFcMultipleScattering = 1383,      // bool
  kFcScatteringSweeps = 1384,        // integer
  kFcLightMapLevels = 1385,          // integer
  kFcScatteringFactorFirst = 1386,
  kFcScatteringFactorSecond = 1387,
  kFcScatteringFactorThird = 1388,
  kFcSmokeSecondChannel = 1399,      // choice of kChannel*
  kFcSmokeSecondBlur = 1400,
  kFcSmokeSecondCurve = 1401,        // curve
  kFcSmokeDisplacementRate = 1016,
  kFcScatteringAnisotropy = 1020,
  kFcSmokeBlur = 1271,
  kFcSmokeDetailAmplitude = 1379,
  kFcIlluminationResolution = 1367,
  kFcSmokeDetailScaleFirst = 1380,
  kFcSmokeDetailScaleSecond = 1381,
  kFcSmokeDetailPersistence = 1382,
  kFcSmokeDetailPeriod = 1410,       // time

  // --- Other shading values -------------------------------------------------
  kFcSamplingMode = 1207,            // choice of kSampling*
  kFcRayStepFactor = 1241,
  kFcShadowStepFactor = 1397,
  kFcDepthCurveOn = 1408,            // bool
  kFcDepthCurve = 1409,              // curve
  kFcShadingReservedFirst = 1035,    // bool each: written by the defaults only
  kFcShadingReservedSecond = 1036,
  kFcShadingReservedThird = 1124,

  // --- Bookkeeping ----------------------------------------------------------
  kFcSceneVersion = 1151,            // integer: the scene version stamp
  kFcCacheList = 1161,               // cache-list value: the cache folder
  kFcCachePathText = 1028,           // text: the cache folder as shown
  kFcCacheLocked = 1376,             // bool: the cache folder is locked
  kFcShownFrameGrid = 1225,          // text each: the cached frame shown
  kFcShownFrameTime = 1226,
  kFcShownFrameNumber = 1227,
  kFcShownHasVelocity = 1228,        // bool each: what the frame shown holds
  kFcShownHasDensity = 1229,
  kFcShownHasTemperature = 1230,
  kFcShownHasFuel = 1231,
  kFcShownHasBurn = 1232,
  kFcProxyPrimary = 1054713,         // text: set while the container stands in for another plug-in's volume
  kFcProxySecondary = 1054712,       // text: the second text of the proxy interface

  // --- The panel: buttons, switches and elements without a value -----------
  kFcRangeFromFrameButton = 1139,
  kFcBlackBodyToGradientButton = 1293,
  kFcPanelSwitch = 1138,             // bool: enables the two switched elements
  kFcSwitchedPanelElementFirst = 1065,
  kFcSwitchedPanelElementSecond = 1066,
  kFcSmokePanelElement1 = 1017,      // enabled while a smoke channel is chosen
  kFcSmokePanelElement2 = 1154,
  kFcSmokePanelElement3 = 1155,
  kFcSmokePanelElement4 = 1156,
  kFcSmokePanelElement5 = 1157,
  kFcSmokePanelElement6 = 1158,
  kFcSmokePanelElement7 = 1333,
  kFcSmokePanelElement8 = 1378,
  kFcFirePanelElementFirst = 1334,   // enabled while a fire channel is chosen
  kFcFirePanelElementSecond = 1391,
  kFcBlackBodyPanelElement = 1265,   // the black-body fire colours
  kFcParticleDisplayPanelFirst = 1340,  // enabled in the particle display mode
  kFcParticleDisplayPanelSecond = 1341,
  kFcReadOnlyPanelFirst = 1257,      // never enabled
  kFcReadOnlyPanelSecond = 1298,
  kFcHiddenPanelFirst = 1351,        // always hidden
  kFcHiddenPanelSecond = 1352,

  // --- Values that only the upgrade of older scenes reads or writes ---------
  kFcLegacyIgnitionTemperature = 1039,
  kFcLegacyVelocityChoice = 1052,
  kFcLegacyFireFromFuel = 1136,
  kFcLegacyFireFromBurn = 1137,
  kFcLegacyUpgradeFlag = 1245,
  kFcLegacyVelocityFlag = 1263,
  kFcLegacyUpresLevels = 1402,
};

// Values of the choice parameters.
enum : Int32 {
  // Channel choices (channel_name_for_id).
  kChannelDensity = 1097,
  kChannelTemperature = 1098,
  kChannelFuel = 1099,
  kChannelBurn = 1100,
  kChannelSolid = 1144,
  kChannelDivergence = 1314,
  kChannelTextureU = 1327,
  kChannelTextureV = 1328,
  kChannelTextureW = 1329,
  kChannelVelocityU = 1404,
  kChannelVelocityV = 1405,
  kChannelVelocityW = 1406,
  kChannelNone = 1185,
  // kFcTimeRange
  kTimeRangePreview = 1251,
  kTimeRangeDocument = 1252,
  kTimeRangeCustom = 1253,
  // kFcVelocityAdvection, kFcChannelAdvection
  kAdvectionMacCormack = 1425,
  kAdvectionSemiLagrangian = 1426,
  kAdvectionAlternative = 1430,     // record value 2, which the core runs semi-Lagrangian
  // kFcBurnLossMode
  kBurnLossLinear = 1373,
  // kFcDisplayMode
  kDisplayNone = 1336,
  kDisplayParticles = 1337,
  kDisplaySingleSlice = 1338,
  kDisplayVolume = 1345,
  kDisplayVelocityChannels = 1096,  // kFcDisplayChannel: the three velocity components
  kSliceOrientationView = 1348,     // kFcSliceOrientation: view-aligned slices
  kSliceOrientationKept = 1092,     // kFcSliceOrientation: the one older scenes keep
  // kFcDisplayColourMode
  kDisplayColourValueRange = 1417,
  kDisplayColourFire = 1418,
  kDisplayColourSmoke = 1419,
  // kFcFireColourMode
  kFireColourGradient = 1179,
  kFireColourBlackBody = 1180,
  // kFcSmokeIllumination
  kIlluminationTrilinearGrid = 1281,
  kIlluminationCubicGrid = 1282,
  kIlluminationPerSample = 1284,
  kIlluminationNone = 1355,
  // kFcSamplingMode
  kSamplingTrilinear = 1208,
  kSamplingCubicBSpline = 1209,
  kSamplingMonotoneCubic = 1210,
  // kFcChannelGroupChoice, kFcFuelGroupChoice
  kChannelGroupDefault = 1291,
  // kFcLegacyVelocityChoice
  kLegacyVelocityChoiceOn = 1053,
  kLegacyVelocityChoiceDefault = 1054,
};
