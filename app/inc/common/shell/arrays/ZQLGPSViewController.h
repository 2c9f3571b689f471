#pragma once

#include <QWidget>

#include <memory>
#include <string>

class BlockInputStream;
class InputStreamGroup;
class QLabel;

// The recorder's pin on the map: its title, subtitle and last position with a fix. Changed on the
// main thread only.
struct RecorderAnnotation {
  std::string title;
  std::string subtitle;
  double latitude = 0.0;
  double longitude = 0.0;
  bool hasFix = false;
};

// The map under the recorder's pin. There are no map tiles: it draws a metric grid around the
// region's centre with a scale bar, and the pin (opaque with a fix, at 0.33 without) with its
// callout of title and subtitle. The whole map is drawn at the layer opacity.
class ZQLRecorderMapView : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLRecorderMapView(QWidget* parent = nullptr);

  // The region shown: its centre in degrees and its extent in metres.
  void setRegion(double latitude, double longitude, double latitudeMetres, double longitudeMetres);
  double centreLatitude() const { return mLatitude; }
  double centreLongitude() const { return mLongitude; }
  double latitudeMetres() const { return mLatitudeMetres; }
  double longitudeMetres() const { return mLongitudeMetres; }
  void setLayerOpacity(double opacity);
  double layerOpacity() const { return mLayerOpacity; }
  void setAnnotation(std::shared_ptr<RecorderAnnotation> annotation);
  const std::shared_ptr<RecorderAnnotation>& annotation() const { return mAnnotation; }
  double pinOpacity() const { return mAnnotation && mAnnotation->hasFix ? 1.0 : 0.33; }
  // Grid spacing and the scale bar's length in metres, for the current size and region.
  double gridSpacingMetres() const;

 protected:
  void paintEvent(class QPaintEvent* event) override;

 private:
  double metresPerPixel() const;

  double mLatitude = 0.0;
  double mLongitude = 0.0;
  double mLatitudeMetres = 2.0e7;
  double mLongitudeMetres = 4.0e7;
  double mLayerOpacity = 0.25;
  std::shared_ptr<RecorderAnnotation> mAnnotation;
};

// The recorder map that stands in for the video of an omni-audio recorder: the map pinned to the
// edges (50 px left under it) and a status line with the fix and the coordinates. It follows the
// recorder group's "GeoPosition" stream; the map zooms to the recorder (5000 m) at the first fix
// and turns opaque for good. Main thread; positions arrive on the stream's delivery thread and are
// handed to the main thread, where updates for a released controller are dropped.
class ZQLGPSViewController : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLGPSViewController(QWidget* parent = nullptr);
  ~ZQLGPSViewController() override;

  // Drops the previous pin and subscription, then pins the group's recorder (an "OmniAudio"
  // group with a "GeoPosition" stream; anything else shows no pin).
  void connectToGPS(std::shared_ptr<InputStreamGroup> group);

  ZQLRecorderMapView* mapView() const { return mMapView; }
  QLabel* statusLine() const { return mTextField; }
  const std::string& subscriptionName() const { return mSubscriptionName; }

 private:
  struct Life;
  void disconnectStream();

  ZQLRecorderMapView* mMapView;
  QLabel* mTextField;
  std::string mSubscriptionName;
  std::shared_ptr<BlockInputStream> mConnectedStream;
  bool mHaveZoomed = false;
  std::shared_ptr<Life> mLife;
};
