/*
 * Builds the About box entirely in its constructor: an icon, a version line and a button that
 * closes it. Positions are template units scaled by the dialog's own font, so the font is set
 * before anything is measured or placed. The window's size is then fixed.
 */
#include "app/qt/about_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "app/qt/dialog_font.h"
#include "app/qt/trelvik_icon.h"

namespace trelvik::app {

using namespace Qt::StringLiterals;

// Each child takes the dialog as parent, which owns and deletes it.
CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_staticIcon(new QLabel(this)),
      m_staticVersion(new QLabel(this)),
      m_btnOk(new QPushButton(this)) {
  setObjectName(u"CAboutDlg"_s);
  setWindowTitle(u"关于 Trelvik"_s);
  setFont(DialogFont());
  const BaseUnits base = BaseUnitsOf(font());

  // An icon control takes the icon's own size at its template position.
  const int iconSize = style()->pixelMetric(QStyle::PM_LargeIconSize);
  m_staticIcon->setObjectName(u"m_staticIcon"_s);
  // Only the corner of the template rectangle is used; its 21 by 20 size is dropped.
  m_staticIcon->setGeometry(
      QRect(TemplateRect({14, 14, 21, 20}, base).topLeft(), QSize(iconSize, iconSize)));
  m_staticIcon->setPixmap(TrelvikIcon().pixmap(iconSize, iconSize));

  m_staticVersion->setObjectName(u"m_staticVersion"_s);
  m_staticVersion->setGeometry(TemplateRect({42, 14, 114, 8}, base));
  m_staticVersion->setTextFormat(Qt::PlainText);
  m_staticVersion->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_staticVersion->setText(u"Trelvik，1.0 版"_s);

  m_btnOk->setObjectName(u"m_btnOk"_s);
  m_btnOk->setGeometry(TemplateRect({113, 41, 50, 14}, base));
  m_btnOk->setText(u"确定"_s);
  // Enter presses the default button, with the same result as a click.
  m_btnOk->setDefault(true);
  connect(m_btnOk, &QPushButton::clicked, this, &QDialog::accept);

  setFixedSize(TemplateSize(170, 62, base));
}

CAboutDlg::~CAboutDlg() = default;

}  // namespace trelvik::app
