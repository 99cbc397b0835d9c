#pragma once
// The Datacolor wire protocol as pure functions: command texts, the tables of
// models, apertures and UV filters, and the parsers of status lines, device
// information and fixed-width value lines. The exchange itself is DataColor's.
#include <string>
#include <vector>

#include "String.h"

// The instrument's self-description, parsed from the reply to "H".
struct DatacolorDeviceInfo {
    String deviceName;  // set by model detection, not by the parser
    bool valid = false;
    int specularPortControl = 6;
    int uvFilterControl = 6;
    int uvFilterSteps = 0;
    int viewAreaControl = 6;
    bool usavSupported = false;
    bool savSupported = false;
    bool lavSupported = false;
    bool xlavSupported = false;
    bool variableAperture = false;
    int variableApertureSteps = 0;
    bool reflectionSupported = false;
    bool transmissionSupported = false;
    bool remoteTriggerSupported = false;
    bool featureButtonSupported = false;
    int startWavelength = 0;
    int bandWidth = 0;
    int numberOfBands = 0;
    int numberOfDiodes = 0;
    char character26 = 0;
    int further[3] = {0, 0, 0};
    int protocolLevel = 0;
    bool apertureDetection = false;
    bool automeasureSupported = false;
};

namespace datacolor {

constexpr int kBands = 36;
// A reply without a device-information line reads as this text.
inline const char* const kUnsupported = "unsupported";
// Model index for a letter that is not in the table (or no status at all).
constexpr int kUnknownModel = 9;

// Command field + "****:" (no line end; the exchange adds CR LF).
std::string Command(const std::string& field);
inline std::string PresenceCommand() { return "*:"; }
std::string StatusCommand();
std::string ReadyCommand();
std::string DeviceInfoCommand();
std::string SpecularCommand(bool excluded);
std::string ApertureCommand(int index);
std::string UVFilterCommand(int index);
std::string MeasureCommand(bool transmission);
std::string BlackCommand();
std::string WhiteCommand();

// Model index (0..9) and name for status character 15.
int ModelIndex(char letter);
String ModelName(int index);

// Status positions; each tolerates a short or empty status line.
int ApertureIndexFromStatus(const String& status);
int UVFilterIndexFromStatus(const String& status);
// 'E' -> 8, 'I' -> 7, else 1.
int FilterFromStatus(const String& status);
// The 4-character firmware text, "Error" without a status line.
String FirmwareFromStatus(const String& status);
char ModelLetterFromStatus(const String& status);

std::vector<String> ApertureNames();
std::vector<String> UVFilterNames();
String ApertureName(int index);
String UVFilterName(int index);
int ApertureIndex(const String& name);
int UVFilterIndex(const String& name);

// Index of the letter in A F M N S W (any case); 6 for any other.
int ParseControlMode(char c);
// Fills info from a device-information line; false (and info not valid)
// for "unsupported" or a line too short to hold every field.
bool ParseDeviceInfo(DatacolorDeviceInfo& info, const String& line);

// Reads fields 2..37 of fixed-width number fields numbered row by row over
// the lines, each divided by 100. False, with out untouched, when a field
// lies beyond its line or the lines run out.
bool ParseValues(const std::vector<String>& lines, double out[kBands], int fieldsPerLine, int fieldWidth);

}  // namespace datacolor
