// Keyboard seam: the BIOS view of the local (sysop's) keyboard.
//
// readKey returns one byte; an extended key arrives as the byte 0 followed,
// on the next readKey, by its PC scan code (F1-F10 59-68, Up 72, Down 80,
// Left 75, Right 77, Home 71, End 79, PgUp 73, PgDn 81, Ins 82, Del 83,
// Alt-letters by their scan codes, e.g. Alt-C 46, Alt-H 35).
#pragma once

#include <cstdint>

namespace kivo {

namespace scan {
constexpr std::uint8_t F1 = 59, F10 = 68, Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77,
                       End = 79, Down = 80, PgDn = 81, Ins = 82, Del = 83;
constexpr std::uint8_t AltQ = 16, AltW = 17, AltE = 18, AltR = 19, AltT = 20, AltY = 21, AltU = 22,
                       AltI = 23, AltO = 24, AltP = 25, AltA = 30, AltS = 31, AltD = 32, AltF = 33,
                       AltG = 34, AltH = 35, AltJ = 36, AltK = 37, AltL = 38, AltZ = 44, AltX = 45,
                       AltC = 46, AltV = 47, AltB = 48, AltN = 49, AltM = 50;
}  // namespace scan

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual bool keyWaiting() = 0;
  // Only after keyWaiting() said true (or the second byte of an extended key).
  virtual std::uint8_t readKey() = 0;
  // A descriptor that becomes readable when keys may be waiting, for poll();
  // -1 when there is none (a fake, or no local keyboard).
  virtual int pollFd() const { return -1; }
};

}  // namespace kivo
