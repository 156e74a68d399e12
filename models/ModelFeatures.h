// The model features of the KZ driver: a model class lists the numbers it
// has (ended by 0), CScanner turns the list into a bit set and
// CScanner::GetFeature answers for one number. The names say what each
// feature gates; the numbers are the device family's own and fixed.
#ifndef KZ_MODELFEATURES_H
#define KZ_MODELFEATURES_H

namespace kz {

typedef unsigned int Device_Features;

enum ModelFeature : Device_Features {
  // Scan parameter checks: YCC at one resolution each, or at any.
  KZ_FEATURE_YCC_150_DPI = 1,
  KZ_FEATURE_YCC_200_DPI = 2,
  KZ_FEATURE_YCC_300_DPI = 3,
  KZ_FEATURE_YCC_600_DPI = 4,
  KZ_FEATURE_YCC = 7,
  // Gamma download: a YCC job sends the three colour tables.
  KZ_FEATURE_GAMMA_YCC_COLOUR_TABLES = 6,
  // Default and limit of the background lines.
  KZ_FEATURE_BACKGROUND_LINES = 8,
  // In feature lists only: nothing in this driver asks for them.
  KZ_FEATURE_LISTED_9 = 9,
  KZ_FEATURE_LISTED_36 = 36,
  KZ_FEATURE_LISTED_62 = 62,
  // The device read thread calibrates again at every later page.
  KZ_FEATURE_CALIBRATE_EVERY_PAGE = 10,
  // Transfer size of continuous scans as the model gives it.
  KZ_FEATURE_CONTINUOUS_TRANSFER_SIZE = 11,
  // Continuous read path.
  KZ_FEATURE_CONTINUOUS_READ_PATH = 12,
  // Background scanned by the device read thread at the job start.
  KZ_FEATURE_BACKGROUND_SCAN_AT_START = 13,
  // A continuous scan sends the window again for each page.
  KZ_FEATURE_CONTINUOUS_WINDOW_PER_PAGE = 15,
  // The YCC matrix goes to the device for every job.
  KZ_FEATURE_SEND_YCC_MATRIX = 16,
  // Background width from the device pixel count.
  KZ_FEATURE_BACKGROUND_WIDTH_FROM_DEVICE = 19,
  // A media check after every sheet.
  KZ_FEATURE_MEDIA_CHECK_EVERY_SHEET = 21,
  // End-of-page style R2, always or when blR2EOPWithFeature23 is set.
  KZ_FEATURE_R2_EOP_STYLE = 22,
  KZ_FEATURE_R2_EOP_STYLE_BY_FLAG = 23,
  // Calibration in colour: with the calibration flag bit 3, or always
  // without a colour filter.
  KZ_FEATURE_COLOUR_CALIBRATION_BY_FLAG = 25,
  KZ_FEATURE_COLOUR_CALIBRATION = 26,
  // Gamma download: a filter sends three tables.
  KZ_FEATURE_GAMMA_FILTER_THREE_TABLES = 27,
  // Device-side pixel units and application-side units of 8, 2 or 1.
  KZ_FEATURE_FIXED_PIXEL_UNITS = 28,
  // The job start reads the NVM again.
  KZ_FEATURE_NVM_AT_JOB_START = 29,
  // Halftone made by the driver: five patterns chosen by the dither index.
  KZ_FEATURE_DRIVER_HALFTONE = 30,
  // Plain transfer size, also for continuous scans.
  KZ_FEATURE_PLAIN_TRANSFER_SIZE = 31,
  // Gamma download: every byte inverted.
  KZ_FEATURE_GAMMA_INVERTED = 33,
  // A multi-feed met by an image read is carried to the release unit.
  KZ_FEATURE_FORWARD_MULTIFEED = 34,
  // The ability record names the interfaces "USB".
  KZ_FEATURE_USB_INTERFACE_NAMES = 35,
  // The block after a page mark goes on as the next page's (duplex).
  KZ_FEATURE_MARK_BLOCK_STAYS = 37,
  // Error diffusion made by the driver.
  KZ_FEATURE_DRIVER_ERROR_DIFFUSION = 38,
  // A failed inquiry is tried once more.
  KZ_FEATURE_RETRY_INQUIRY = 41,
  // No driver calibration.
  KZ_FEATURE_NO_CALIBRATION = 42,
  // Gamma download by colour channel.
  KZ_FEATURE_GAMMA_BY_CHANNEL = 43,
  // A continuous duplex scan still delivers sheet pages, front then rear.
  KZ_FEATURE_CONTINUOUS_DUPLEX_PAGES = 44,
  // De-multiplexing block size as the read size.
  KZ_FEATURE_DEMUX_READ_SIZE = 48,
  // The padding value of a line-art front side is inverted.
  KZ_FEATURE_PADDING_INVERTED = 59,
  // Page mode: the device read thread waits for the next page start.
  KZ_FEATURE_PAGE_MODE_WAIT = 60,
  // A cancel stops the read at once and releases the unit with link 1.
  KZ_FEATURE_CANCEL_AT_ONCE = 61,
  // Infrared channels marked in the window.
  KZ_FEATURE_MARK_INFRARED = 63,
  // JPEG encoded by the driver.
  KZ_FEATURE_SOFTWARE_JPEG = 64,
  // The device delivers JPEG that the driver decodes.
  KZ_FEATURE_DEVICE_JPEG = 65,
  // Minimum resolution 75.
  KZ_FEATURE_MIN_RESOLUTION_75 = 67,
  // JFIF output and decode details of the read path.
  KZ_FEATURE_JFIF_OUTPUT = 68,
  // After a stopped job the sensor reports no paper.
  KZ_FEATURE_NO_PAPER_AFTER_STOP = 69,
  // No resolution limit from the inquiry.
  KZ_FEATURE_NO_RESOLUTION_LIMIT = 70,
};

// The feature list that most model classes share.
inline constexpr Device_Features kStandardModelFeatures[] = {
    KZ_FEATURE_LISTED_9,
    KZ_FEATURE_BACKGROUND_LINES,
    KZ_FEATURE_BACKGROUND_WIDTH_FROM_DEVICE,
    KZ_FEATURE_CONTINUOUS_READ_PATH,
    KZ_FEATURE_PAGE_MODE_WAIT,
    KZ_FEATURE_CALIBRATE_EVERY_PAGE,
    KZ_FEATURE_COLOUR_CALIBRATION_BY_FLAG,
    KZ_FEATURE_NVM_AT_JOB_START,
    KZ_FEATURE_CONTINUOUS_WINDOW_PER_PAGE,
    KZ_FEATURE_CANCEL_AT_ONCE,
    KZ_FEATURE_MIN_RESOLUTION_75,
    KZ_FEATURE_SOFTWARE_JPEG,
    KZ_FEATURE_DEVICE_JPEG,
    KZ_FEATURE_FIXED_PIXEL_UNITS,
    0,
};

}  // namespace kz

#endif
