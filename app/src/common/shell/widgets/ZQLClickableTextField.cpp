/*
 * Turns each mouse press into a clicked signal carrying the field itself.
 */
#include <shell/widgets/ZQLClickableTextField.h>

#include <QMouseEvent>

void ZQLClickableTextField::mousePressEvent(QMouseEvent* event) {
  event->accept();
  emit clicked(this);
}
