#pragma once

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <QVariant>
#include <QVariantMap>

// The two-way bridge between the engine's key-value lists and values and Qt's variants, at any
// depth of nesting:
//
//   ZqValue           -> QVariant                 QVariant                      -> ZqValue
//   boolean              bool                     QVariantMap, QVariantHash        key-value list
//   number               double                   QVariantList, QStringList        value list
//   string               QString                  QString                          string
//   data block           QByteArray (a copy)      bool, char, signed char          number 1 or 0
//   key-value list       QVariantMap              double                           number
//   value list           QVariantList             int, short, unsigned char,       number
//   null, timestamp      no variant: left out        unsigned short, float
//                        of maps and lists           (a float cut to its integer)
//                                                 wider or unsigned integers       number (their
//                                                    (qlonglong, uint, ...)           value)
//                                                 QByteArray                       data block
//
// A variant of any other type (a date, an invalid variant) throws std::invalid_argument
// "unknown obj: " and the variant's type name; a key or a string that is not valid UTF-8 throws
// std::invalid_argument "unknown obj: text that is not valid UTF-8". Maps come back in key
// order. Stateless; any thread.
class ZQLKeyValueVariants {
 public:
  static QVariantMap variantMapFromKeyValueList(const ZqKeyValueList& list);
  static ZqKeyValueList keyValueListFromVariantMap(const QVariantMap& map);
  static ZqValue valueForVariant(const QVariant& variant);
  // An invalid QVariant for null and timestamp values.
  static QVariant variantForValue(const ZqValue& value);
};
