/*
 * Converts between Qt variants and the platform's values, recursing through maps and lists in both
 * directions. The two directions treat what they cannot express differently: valueForVariant
 * throws std::invalid_argument, while variantForValue returns an invalid QVariant that the
 * enclosing map or list leaves out. Text that is not valid UTF-8 throws.
 */
#include <shell/keyvalue/ZQLKeyValueVariants.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValueList.h>

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>

#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void ThrowUnknown(const std::string& what) { throw std::invalid_argument("unknown obj: " + what); }

// Qt replaces bytes that are not UTF-8; such text is refused rather than changed.
QString Utf8Text(const std::string& text) {
  const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
  QString converted = QString::fromUtf8(bytes);
  // Detected by a round trip: a lone byte FF decodes to the replacement character, which encodes
  // as three bytes, so the comparison fails.
  if (converted.toUtf8() != bytes) {
    ThrowUnknown("text that is not valid UTF-8");
  }
  return converted;
}

std::string StdString(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // The explicit size keeps zero bytes inside the text.
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

template <typename Map>
ZqKeyValueList ListOfMap(const Map& map) {
  ZqKeyValueList list;
  // A QVariantMap yields its entries in ascending key order, a QVariantHash in no defined order.
  for (auto entry = map.constBegin(); entry != map.constEnd(); ++entry) {
    list.Add({StdString(entry.key()), ZQLKeyValueVariants::valueForVariant(entry.value())});
  }
  return list;
}

}  // namespace

QVariantMap ZQLKeyValueVariants::variantMapFromKeyValueList(const ZqKeyValueList& list) {
  QVariantMap map;
  for (const ZqKeyValuePair& pair : list) {
    const QVariant value = variantForValue(pair.Value());
    // The key is converted before the value is checked, so a malformed key throws even when its
    // entry would be left out.
    const QString key = Utf8Text(pair.Key());
    if (value.isValid()) {
      // insert replaces, so of several pairs with the same key the last one with a valid value
      // stays.
      map.insert(key, value);
    }
  }
  return map;
}

ZqKeyValueList ZQLKeyValueVariants::keyValueListFromVariantMap(const QVariantMap& map) { return ListOfMap(map); }

ZqValue ZQLKeyValueVariants::valueForVariant(const QVariant& variant) {
  switch (variant.typeId()) {
    case QMetaType::QVariantMap:
      return ListOfMap(variant.toMap());
    case QMetaType::QVariantHash:
      return ListOfMap(variant.toHash());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      ZqValueList values;
      for (const QVariant& element : variant.toList()) {
        values.Add(valueForVariant(element));
      }
      return values;
    }
    case QMetaType::QString:
      return StdString(variant.toString());
    // The platform's boolean and char numbers share one encoding.
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
      // Any nonzero input gives 1.0, so a char of 65 does too. The result is a number, so a
      // boolean that goes through both directions comes back as a double.
      return variant.toBool() ? 1.0 : 0.0;
    case QMetaType::Double:
      return variant.toDouble();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
      return static_cast<double>(variant.toInt());
    case QMetaType::Float:
      // Cut toward zero, as the integer value of a float number is.
      return static_cast<double>(static_cast<int>(variant.toFloat()));
    // Every number is held as a double: wide and unsigned integers keep their value.
    case QMetaType::UInt:
      // Not read through toInt, because 4000000000 does not fit in an int.
      return static_cast<double>(variant.toUInt());
    case QMetaType::Long:
    case QMetaType::LongLong:
      return static_cast<double>(variant.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
      return static_cast<double>(variant.toULongLong());
    case QMetaType::QByteArray: {
      const QByteArray bytes = variant.toByteArray();
      return ZqValue(std::shared_ptr<const ZqDataBlock>(
          ZqHeapDataBlock::CreateByCopyingData(bytes.constData(), static_cast<unsigned long>(bytes.size()))));
    }
    default: {
      const char* name = variant.typeName();
      // An invalid variant has no type name, hence the fallback text.
      ThrowUnknown(name != nullptr ? name : "invalid variant");
    }
  }
}

QVariant ZQLKeyValueVariants::variantForValue(const ZqValue& value) {
  switch (value.GetValueType()) {
    case ZqValue::ZqValueType::Boolean:
      return QVariant(value.GetBoolean());
    case ZqValue::ZqValueType::Number:
      return QVariant(value.GetDouble());
    case ZqValue::ZqValueType::String:
      return QVariant(Utf8Text(value.GetString()));
    case ZqValue::ZqValueType::DataObject: {
      const std::shared_ptr<const ZqDataBlock> block = value.GetData();
      // A missing block becomes an empty byte array, which is a valid variant, so its entry is
      // kept.
      return block
                 ? QVariant(QByteArray(static_cast<const char*>(block->Data()), static_cast<qsizetype>(block->Size())))
                 : QVariant(QByteArray());
    }
    case ZqValue::ZqValueType::KeyValueList:
      return QVariant(variantMapFromKeyValueList(value.GetKeyValueList()));
    case ZqValue::ZqValueType::ValueList: {
      QVariantList variants;
      for (const ZqValue& element : value.GetValueList()) {
        QVariant variant = variantForValue(element);
        // Dropped elements close the gap: a list of 1, null, 2 becomes one of two elements, and
        // later indexes shift.
        if (variant.isValid()) {
          variants.append(std::move(variant));
        }
      }
      return QVariant(variants);
    }
    case ZqValue::ZqValueType::Null:
    case ZqValue::ZqValueType::TimeStamp:
    default:
      // Invalid on purpose: this is the mark on which the map and list conversions skip an entry.
      return QVariant();
  }
}
