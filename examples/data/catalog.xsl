<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="UTF-8"/>
  <xsl:param name="since" select="2020"/>
  <xsl:template match="/catalog">
    <xsl:text>Books since </xsl:text><xsl:value-of select="$since"/><xsl:text>:&#10;</xsl:text>
    <xsl:for-each select="book[@year &gt;= $since]">
      <xsl:sort select="price" data-type="number"/>
      <xsl:value-of select="concat('  ', title, ' (', price, ')&#10;')"/>
    </xsl:for-each>
  </xsl:template>
</xsl:stylesheet>
