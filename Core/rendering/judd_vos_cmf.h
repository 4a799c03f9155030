#pragma once
// The tabulated colour-matching functions of the black-body ramp.
namespace vlx {

constexpr int kJuddVosRows = 90;           // 380, 385, ..., 825 nm
constexpr double kJuddVosFirstNm = 380.0;  // wavelength of row 0
constexpr double kJuddVosStepNm = 5.0;
extern const float kJuddVosCMF[kJuddVosRows][3];

}  // namespace vlx
