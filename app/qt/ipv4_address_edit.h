// An IPv4 address control: four fields of 0 to 255, each may be blank.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>

class QLineEdit;

namespace trelvik::app {

class Ipv4AddressEdit : public QWidget {
  Q_OBJECT

 public:
  explicit Ipv4AddressEdit(QWidget* parent = nullptr);

  // Packed, first field in the most significant byte; blank fields read as 0.
  std::uint32_t Address() const;
  void SetAddress(std::uint32_t packed);
  // Number of fields that are not blank.
  int FilledFieldCount() const;
  void Clear();

  QLineEdit* Field(int index) const { return fields_.at(static_cast<std::size_t>(index)); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int IndexOf(const QObject* field) const;
  void OnFieldEdited(int index);
  void MoveTo(int index);
  // A whole dotted address fills all four fields; false for any other text.
  bool PasteAddress(const QString& text);
  void LayOutFields();

  std::array<QLineEdit*, 4> fields_{};
};

}  // namespace trelvik::app
