// Colours and fonts of the GUI toolkit layer.
#pragma once

#include "Classes.h"

#include <QColor>
#include <QFont>

// A colour is an RGB value (0x00BBGGRR) or, with the high byte 0xFF, a
// reference to a system colour, resolved from the application palette.
using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clWindow = TColor(0xFF000005);
constexpr TColor clWindowText = TColor(0xFF000008);
constexpr TColor clBtnFace = TColor(0xFF00000F);
constexpr TColor clHighlight = TColor(0xFF00000D);      // selected text's background
constexpr TColor clHighlightText = TColor(0xFF00000E);  // selected text

// The RGB value (0x00BBGGRR) of a colour, system colours resolved.
uint32_t ColorToRGB(TColor Color);
QColor ToQColor(TColor Color);

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;  // a set of TFontStyle bits
enum class TFontPitch : uint8_t { fpDefault, fpVariable, fpFixed };

// A font handle stands for a font description (typeface, height, style,
// pitch, character set): equal descriptions give equal handles; colours
// are no part of it. 0 is no handle.
using HFONT = uintptr_t;
// The system's stock fixed font; no font built from a description has it.
HFONT StockFixedFont();

class TFont : public TPersistent {
public:
    TFont();

    const AnsiString& Name() const { return FDesc.Name; }
    void SetName(const AnsiString& Value);
    // Pixels; a negative height is the character height without internal leading.
    int Height() const { return FDesc.Height; }
    void SetHeight(int Value);
    // Points, at 96 pixels per inch.
    int Size() const;
    void SetSize(int Value);
    TFontStyles Style() const { return FDesc.Style; }
    void SetStyle(TFontStyles Value);
    TFontPitch Pitch() const { return FDesc.Pitch; }
    void SetPitch(TFontPitch Value);
    uint8_t Charset() const { return FDesc.Charset; }
    void SetCharset(uint8_t Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);

    HFONT Handle() const { return FHandle ? FHandle : FDescHandle ? FDescHandle : LookUpHandle(); }
    // Puts a handle in place of the description's own; the next change of
    // the description drops it again. 0 goes back to the description's.
    void SetHandle(HFONT Value);

    // The Qt font that the description stands for.
    QFont QtFont() const;

    TNotifyEvent OnChange;

    void Assign(TPersistent* Source) override;
    AnsiString ClassName() const override { return "TFont"; }

    struct Description {
        AnsiString Name;
        int Height;
        TFontStyles Style;
        TFontPitch Pitch;
        uint8_t Charset;
        auto operator<=>(const Description&) const = default;
    };

protected:
    virtual void Changed();

private:
    HFONT LookUpHandle() const;
    // Changes one part of the description; a handle put in place goes.
    template <class T>
    void SetField(T Description::*Field, const T& Value);

    Description FDesc{"MS Sans Serif", -11, 0, TFontPitch::fpDefault, 1};
    TColor FColor = clWindowText;
    HFONT FHandle = 0;  // a handle put in place, or 0
    // The description's own handle once looked up, or 0: text is written
    // with one font many times a second, and each write compares handles.
    mutable HFONT FDescHandle = 0;
};
