// Texts of numbers as the host's text files may hold them, for tests that
// read them the way the C library does: plain decimals, signs, exponents,
// hexadecimal forms, infinities and NaNs, values at and beyond the ends of
// float's range, long fractions, and texts that hold no number at all.
#ifndef QUILLMORE_TESTS_SUPPORT_NUMBER_TEXTS_H_
#define QUILLMORE_TESTS_SUPPORT_NUMBER_TEXTS_H_

namespace quillmore::testing {

inline constexpr const char* kFloatTexts[] = {
    "23.6",
    "0.1",
    "99.99",
    "100",
    "0",
    "-0",
    "+7.5",
    "7.",
    ".5",
    "-.5",
    "0.0000001",
    ".",
    "-",
    "+",
    "",
    "  \t12.5",
    "+-5",
    "--5",
    "-+5",
    "1e1",
    "5E-1",
    "1e",
    "1e+",
    "1.5e-x",
    "1.e5",
    "0x1p3",
    "0x.8",
    "-0X1P-2",
    "0x",
    "0xg",
    "inf",
    "-INFINITY",
    "nan",
    "-nan",
    "nan(123)",
    "1e40",
    "-1e40",
    "3.4028235e38",
    "3.4028236e38",
    "1e-45",
    "1e-46",
    "1.4e-45",
    "1e-39",
    "16777216",
    "16777217",
    "12.34567891",
    "5.000000001",
    "00000023.60",
    "99.9999999999",
    "0.30000001192092896",
    "1,5",
    "6x",
    "0.000000000000000000000000000000000000000000001",
    "100000000000000000000000000000000000000000000000000",
    "9.999999e-1",
};

}  // namespace quillmore::testing

#endif  // QUILLMORE_TESTS_SUPPORT_NUMBER_TEXTS_H_
